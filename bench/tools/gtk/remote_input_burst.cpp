// How long a page command waits behind a burst of remote-control input, on the real desktop
// backend: the server's meeting page in a WebKitGTK window, admitted as the program admits it, sends
// N mouse moves through remote_input at once (10,000 by default), then control_status, and reports
// how long that status call took, and the whole burst, for each round. The moves go through the
// XTEST injector, or nowhere with --no-injection (the command road alone).
//
//   xvfb-run -a dbus-run-session -- build/bench/remote_input_burst [moves] [rounds] [--no-injection]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/command_gate.h"
#include "commands/dispatcher.h"
#include "commands/meeting_commands.h"
#include "config/app_config.h"
#include "config/capabilities.h"
#include "config/embedded_files.h"
#include "core/json.h"
#include "meetings/meetings.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_global_shortcuts.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "state/texts.h"
#include "support/gtk_loop.h"
#include "support/page_server.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace {

using namespace varnisk;
namespace fixtures = varnisk::testing;

// Sends the burst and the status call, then reports through the command "zz_result", which the
// program does not have: the tool takes it before admission.
constexpr const char* kMeetingPage = R"(<body><script>
window.burst = async (n) => {
  const moves = [];
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    moves.push(window.__varnisk.invoke('remote_input', {controller: 'ctl', ev: {t: 'm', x: (i % 500) / 500, y: 0.5}})
      .catch(() => {}));
  }
  const sent = performance.now();
  await window.__varnisk.invoke('control_status');
  const status = performance.now() - sent;
  await Promise.all(moves);
  const all = performance.now() - t0;
  window.__varnisk.invoke('zz_result', {status, all}).catch(() => {});
};
</script></body>)";

// Prints the reason to stderr and returns 1, so main can print and leave in one return statement;
// its locals then unwind as after a full run.
int give_up(const char* why) {
  std::fprintf(stderr, "remote_input_burst: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int moves = 10000;
  int rounds = 5;
  bool inject = true;
  int positional = 0;
  // The flag may stand anywhere. The first other argument sets moves and a later one sets rounds:
  // "500 --no-injection 3" gives 500 moves, 3 rounds and no injection, because the flag does not
  // advance positional.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-injection") {
      inject = false;
    } else {
      (positional++ == 0 ? moves : rounds) = std::atoi(argv[i]);
    }
  }
  // GTK gets null arguments, so it neither reads nor removes any of this tool's own. The check
  // form returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return give_up("no display");

  fixtures::TempFolder temp;
  auto context = *config::build_app_context(config::PageTable(config::embedded_pages()));
  platform::gtk::GtkMainLoop loop;
  platform::gtk::GtkDesktopOptions options;
  options.data_dir = (temp / "data").string();
  options.cache_dir = (temp / "cache").string();
  options.page_scripts = context.page_api_scripts;
  // The program's own pages, for the banner.
  platform::PageSource pages = [&context](const std::string& path) -> std::optional<platform::LocalPage> {
    auto served = context.pages.serve(path);
    if (!served) return std::nullopt;
    return platform::LocalPage{served->content_type, served->body};
  };
  // The page source holds a reference to context, so context has to be declared before the
  // desktop: locals are destroyed in reverse order.
  platform::gtk::GtkDesktop desktop(loop, std::move(pages), options);
  platform::gtk::GtkWindowPlacement placement(desktop);
  platform::gtk::GtkDialogs dialogs(desktop, std::string(state::kDefaultBrandTitle));
  platform::gtk::GtkGlobalShortcuts shortcuts;

  fixtures::PageServer server(std::map<std::string, std::string>{{"/meet.html", kMeetingPage}});
  auto state = fixtures::make_state(temp);
  // The settings name the local page server as the program's server, and the same origin is given
  // to hub_window_capability below. The meeting page is loaded from that origin too, so the three
  // have to agree.
  state->settings.with([&](state::Settings& s) { s.server = server.origin(); });
  auto capabilities = config::CapabilityStore::create(context.capabilities);
  if (!capabilities) return give_up("capabilities");
  config::hub_window_capability(**capabilities, server.origin());
  core::AsyncRuntime runtime;  // as the program has it
  commands::Dispatcher dispatcher(runtime);
  platform::InputInjection injection = platform::gtk::xtest_input_injection();
  // The factory is replaced by one that yields a null injector, so the commands still travel from
  // the page through the gate and dispatcher. Meetings is handed injection below, so the swap has
  // to come first.
  if (!inject) injection.make = [] { return std::unique_ptr<platform::InputInjector>(); };
  meetings::Meetings meetings({loop, desktop, dialogs, shortcuts, placement, injection, core::system_clock(),
                               state::kEnglish, temp.path(), &runtime});
  fixtures::FakeCallAnswers answers;
  commands::register_meeting_commands(dispatcher, meetings, answers);
  auto gate = commands::make_command_gate(**capabilities, dispatcher, *state);
  core::Json result;
  // Calls other than zz_result go on to the gate. The result call is parsed into result, answered
  // with null so that the page's promise settles, and then ends the loop.run() of the current
  // round.
  desktop.set_command_handler([&](const platform::CommandCall& call, platform::CommandReply reply) {
    if (call.command != "zz_result") return gate(call, std::move(reply));
    result = core::Json::parse(call.args_json);
    reply(std::string("null"));
    loop.quit(0);
  });

  platform::WindowOptions window;
  window.label = "main";
  window.url = server.origin() + "/meet.html";
  window.title = "meeting";
  if (!desktop.create_window(window, {})) return give_up("no window");
  // Makes the asynchronous script call look synchronous by running the GTK loop until the callback
  // has filled out. A failed script, or no answer by the end of the wait, gives an empty string.
  // The value comes back as JSON text, which is why the check below compares with "function" in
  // its quotes.
  const auto eval = [&](const std::string& script) {
    std::optional<Result<std::string>> out;
    (void)desktop.evaluate_script("main", script, [&](Result<std::string> r) { out = std::move(r); });
    fixtures::spin_gtk_until([&] { return out.has_value(); });
    return out && out->ok() ? out->value() : std::string();
  };
  // The window exists before its page has run, so the script's function is polled for. Each poll
  // calls eval, which spins the loop itself, and so lets the load go on.
  if (!fixtures::spin_gtk_until([&] { return eval("typeof window.burst") == "\"function\""; })) {
    return give_up("the page did not load");
  }
  std::optional<Result<bool>> consent;
  // The id "ctl" is the controller that the page names in its moves, so the two must stay the
  // same. The answer comes later through the callback, once the consent dialog has been answered.
  meetings.control().control_begin({"ctl", "Bench", "request", 0, 0}, "main",
                                   [&](Result<bool> answer) { consent = std::move(answer); });
  GtkWidget* dialog = nullptr;
  // Nobody is there to click, so the dialog is looked for among the toplevels until a mapped
  // message dialog turns up. The list belongs to the caller and is freed on each pass; the widgets
  // in it do not.
  fixtures::spin_gtk_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return dialog != nullptr;
  });
  if (!dialog) return give_up("no consent dialog");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Three things must hold: an answer arrived, it is not an error, and its value is true. A
  // refusal is a successful result holding false, so the last test is needed as well.
  if (!fixtures::spin_gtk_until([&] { return consent.has_value(); }) || !*consent || !consent->value()) {
    return give_up("no session");
  }

  std::printf("%d mouse moves at once, %s\n", moves, inject ? "through XTEST" : "injected nowhere");
  // The rounds share one session and one result, which each report overwrites. The trailing "1"
  // makes the script evaluate to a plain number instead of the promise that burst returns; the
  // timings come through zz_result alone. The status time starts after the last move was sent, the
  // whole time before the first.
  for (int round = 1; round <= rounds; ++round) {
    (void)desktop.evaluate_script("main", "window.burst(" + std::to_string(moves) + "); 1", [](Result<std::string>) {});
    loop.run();  // until the page reports
    std::printf("round %d: control_status answered after %.0f ms, the whole burst %.0f ms\n", round,
                result.value("status", 0.0), result.value("all", 0.0));
  }
  meetings.control().control_end();
  return 0;
}
