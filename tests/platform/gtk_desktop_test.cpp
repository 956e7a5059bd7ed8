// The real desktop backend, end to end: WebKitGTK windows, the local scheme and
// the page-command bridge. Runs only where a display is there (the desktop
// check runs it under Xvfb); elsewhere it skips.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gtk/gtk_desktop.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "commands/command_gate.h"
#include "config/capabilities.h"
#include "shell/event_shell.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "support/gtk_loop.h"
#include "support/gtk_toplevels.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_opener.h"
#include "platform/gtk/xtest_injector.h"
#include "platform/window_state.h"
#include "shell/app_shell.h"
#include "shell/download_names.h"
#include "support/bounded_wait.h"
#include "support/page_server.h"
#include "shell/navigation_rules.h"
#include "support/temp_folder.h"
#include "support/x11_seen.h"
#include "peers/net_peers.h"
#include "support/hub_peer.h"
#include "support/test_ca.h"

namespace varnisk::platform::gtk {
namespace {

using varnisk::testing::PageServer;

class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // Runs the GTK loop until `done` holds or 30 s passed.
  bool spin_until(const std::function<bool()>& done) { return varnisk::testing::spin_gtk_until(done); }

  std::optional<std::string> eval(GtkDesktop& desktop, const std::string& label, const std::string& script) {
    EXPECT_TRUE(desktop.has_window(label));
    return varnisk::testing::page_value(desktop, label, script);
  }

  // Waits until the script's value equals `expected`; returns the last value.
  std::string wait_for_value(GtkDesktop& desktop, const std::string& label, const std::string& script,
                             const std::string& expected) {
    return varnisk::testing::wait_for_page_value(desktop, label, script, expected);
  }

  GtkDesktopOptions options() {
    GtkDesktopOptions out;
    out.data_dir = (temp_ / "data").string();
    out.cache_dir = (temp_ / "cache").string();
    out.downloads_in_progress = (temp_ / "downloading").string();
    out.page_scripts = context_.page_api_scripts;
    return out;
  }
  // The program's page table, with extra test pages in front.
  PageSource pages(std::map<std::string, std::string> extra = {}) {
    return [this, extra](const std::string& path) -> std::optional<LocalPage> {
      if (auto it = extra.find(path); it != extra.end()) return LocalPage{"text/html", it->second};
      auto served = context_.pages.serve(path);
      if (!served) return std::nullopt;
      return LocalPage{served->content_type, served->body};
    };
  }

  // Opens `url` in the window "main" and waits until the page's `window.answers` holds as many
  // answers as expected; then each answer (`window.answers[key]` followed by `read`) is the
  // expected text.
  void expect_page_answers(GtkDesktop& desktop, const std::string& url,
                           const std::map<std::string, std::string>& expected, const std::string& read) {
    WindowOptions w;
    w.label = "main";
    w.url = url;
    ASSERT_TRUE(desktop.create_window(w, {}));
    const auto count = std::to_string(expected.size());
    EXPECT_EQ(wait_for_value(desktop, "main", "window.answers && Object.keys(window.answers).length", count), count)
        << eval(desktop, "main", "JSON.stringify(window.answers)").value_or("");
    for (const auto& [key, answer] : expected) {
      EXPECT_EQ(eval(desktop, "main", "window.answers['" + key + "']" + read).value_or(""), "\"" + answer + "\"")
          << key;
    }
  }

  // The GTK window of a program window, found by its (unique) title.
  static GtkWindow* toplevel(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t && title == t) found = GTK_WINDOW(it->data);
    }
    g_list_free(all);
    return found;
  }

  varnisk::testing::TempFolder temp_{varnisk::testing::TempFolder::Removal::AtProgramEnd};  // web data inside
  config::AppContext context_ = *config::build_app_context(config::PageTable(config::embedded_pages()));
};

// Every window that was mapped while it lived, by title.
class MapRecorder {
 public:
  MapRecorder() {
    signal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, &MapRecorder::on_map, this, nullptr);
  }
  ~MapRecorder() { g_signal_remove_emission_hook(signal_, hook_); }
  bool mapped(const std::string& title) const { return titles_.count(title) > 0; }

 private:
  static gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    GObject* object = G_OBJECT(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(object)) {
      if (const char* title = gtk_window_get_title(GTK_WINDOW(object))) {
        static_cast<MapRecorder*>(data)->titles_.insert(title);
      }
    }
    return TRUE;
  }
  guint signal_ = 0;
  gulong hook_ = 0;
  std::multiset<std::string> titles_;
};

// The program's admission (capability tables and the gate) in front of a
// dispatcher whose bodies the test registers.
struct CommandRoad {
  CommandRoad(const varnisk::testing::TempFolder& folder, const config::AppContext& context)
      : state(varnisk::testing::make_state(folder)),
        capabilities(capabilities_of(context)),
        gate(commands::make_command_gate(*capabilities, dispatcher, *state)) {}
  static std::unique_ptr<config::CapabilityStore> capabilities_of(const config::AppContext& context) {
    auto made = config::CapabilityStore::create(context.capabilities);
    EXPECT_TRUE(made);
    return made ? std::move(made.value()) : nullptr;
  }
  std::unique_ptr<state::State> state;
  std::unique_ptr<config::CapabilityStore> capabilities;
  core::AsyncRuntime runtime{1, 1};
  commands::Dispatcher dispatcher{runtime};
  CommandHandler gate;
};

TEST_F(GtkDesktopTest, CommandsAreAdmittedByTheCallersRealOrigin) {
  PageServer other({
      {"/top.html",
       "<body><script>window.__varnisk.invoke('get_settings').then("
       "() => document.body.dataset.settings = 'ok', (e) => document.body.dataset.settings = 'failed: ' + e);"
       "</script></body>"},
      {"/child.html",
       "<body><script>window.__varnisk.invoke('get_settings').then("
       "() => parent.postMessage('child ok', '*'), (e) => parent.postMessage('child failed: ' + e, '*'));"
       "</script></body>"},
  });
  const std::string frame_page =
      "<body><script>addEventListener('message', (e) => { if (typeof e.data === 'string') "
      "document.body.dataset.child = e.data; });</script><iframe src='" + other.origin() +
      "/child.html'></iframe></body>";

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/frame.html", frame_page}}), options());
  CommandRoad road(temp_, context_);
  road.dispatcher.register_command("get_settings", [](const commands::CommandCall&) -> commands::Answer {
    return commands::AnswerJson{{"version", "9.9.9"}, {"server", nullptr}, {"locked", false}};
  });
  std::vector<CommandCall> calls;
  desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
    calls.push_back(call);
    road.gate(call, std::move(reply));
  });

  WindowOptions main;
  main.label = "main";
  main.url = "varnisk://localhost/index.html";
  main.title = "Varnisk Hub";
  ASSERT_TRUE(desktop.create_window(main, {}));
  // The connect page asks get_settings at load and shows the version it got.
  EXPECT_EQ(wait_for_value(desktop, "main", "document.body.innerText.includes('9.9.9')", "true"), "true");
  // The page cannot reach the program's handler around the bridge.
  EXPECT_EQ(eval(desktop, "main",
                 "typeof (window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers.varniskBridge)"),
            "\"undefined\"");

  WindowOptions remote = main;
  remote.label = "w1";
  remote.url = other.origin() + "/top.html";
  ASSERT_TRUE(desktop.create_window(remote, {}));
  EXPECT_EQ(wait_for_value(desktop, "w1", "document.body && document.body.dataset.settings",
                           "\"failed: Command get_settings not allowed by ACL\""),
            "\"failed: Command get_settings not allowed by ACL\"");

  WindowOptions framed = main;
  framed.label = "w2";
  framed.url = "varnisk://localhost/frame.html";
  ASSERT_TRUE(desktop.create_window(framed, {}));
  EXPECT_EQ(wait_for_value(desktop, "w2", "document.body && document.body.dataset.child",
                           "\"child failed: Command get_settings not allowed by ACL\""),
            "\"child failed: Command get_settings not allowed by ACL\"");

  // What our side saw of each caller.
  bool saw_local = false, saw_remote = false, saw_frame = false;
  for (const auto& call : calls) {
    if (call.label == "main" && call.origin == "varnisk://localhost" && call.top_frame &&
        call.frame_url == "varnisk://localhost/index.html") {
      saw_local = true;
    }
    if (call.label == "w1" && call.origin == other.origin() && call.top_frame) saw_remote = true;
    if (call.label == "w2" && call.origin == other.origin() && !call.top_frame && call.frame_url.empty()) {
      saw_frame = true;
    }
  }
  EXPECT_TRUE(saw_local);
  EXPECT_TRUE(saw_remote);
  EXPECT_TRUE(saw_frame);
}

// The server's page calls the program from frames of every kind. A frame of the
// server's own origin is the server's page, whatever its address (srcdoc,
// about:blank written or filled by the page, blob:, src); a sandboxed frame
// (an opaque origin, even at a blob: address of the server), a data: frame, a
// frame of another origin, the server's page inside a frame of another origin
// and the program's own page inside the server's page are refused. Every call
// gets exactly one answer.
TEST_F(GtkDesktopTest, FramesOfTheServersOriginAreTheServersPage) {
  const std::string call_script =
      "const kind = location.hash ? decodeURIComponent(location.hash.slice(1)) : window.name;"
      "const report = (text) => top.postMessage({kind, text}, '*');"
      "window.__varnisk.invoke('get_settings').then(() => report('ok'), (e) => report(String(e)));";
  const std::string call_page = "<body><script>" + call_script + "</script></body>";
  PageServer server(std::map<std::string, std::string>{
      {"/server.html",
       "<body><script id='call' type='text/plain'>" + call_script + "</script><script>window.answers = {};"
       "addEventListener('message', (e) => { if (!e.data || !e.data.kind) return;"
       "  (window.answers[e.data.kind] = window.answers[e.data.kind] || []).push(e.data.text); });"
       "const script = (kind) => '<script>window.name = \"' + kind + '\";' + document.getElementById('call').text +"
       "  '</' + 'script>';"
       "const frame = (kind, sandbox, setup) => { const f = document.createElement('iframe'); f.name = kind;"
       "  if (sandbox !== null) f.sandbox = sandbox; setup(f); document.body.appendChild(f); return f; };"
       "frame('srcdoc', 'allow-scripts allow-same-origin', (f) => f.srcdoc = script('srcdoc'));"
       "frame('srcdoc unsandboxed', null, (f) => f.srcdoc = script('srcdoc unsandboxed'));"
       "frame('srcdoc sandboxed', 'allow-scripts', (f) => f.srcdoc = script('srcdoc sandboxed'));"
       "const written = frame('about:blank written', null, () => {}).contentDocument;"
       "written.open(); written.write(script('about:blank written')); written.close();"
       "const filled = frame('about:blank filled', null, () => {}).contentDocument;"
       "const s = filled.createElement('script'); s.text = 'window.name = \"about:blank filled\";' +"
       "  document.getElementById('call').text; filled.body.appendChild(s);"
       "const blob = (kind) => URL.createObjectURL(new Blob([script(kind)], {type: 'text/html'}));"
       "frame('blob', null, (f) => f.src = blob('blob'));"
       "frame('blob sandboxed', 'allow-scripts', (f) => f.src = blob('blob sandboxed'));"
       "frame('data', null, (f) => f.src = 'data:text/html,' + encodeURIComponent(script('data')));"
       "frame('src', null, (f) => f.src = '/call.html#src');"
       "frame('other origin', null, (f) => f.src = location.origin.replace('127.0.0.1', 'localhost') +"
       "  '/call.html#other origin');"
       "frame('own page', null, (f) => f.src = 'varnisk://localhost/call.html#own page');"
       "frame('nested in another origin', null, (f) => f.src = location.origin.replace('127.0.0.1', 'localhost') +"
       "  '/nest.html');"
       "</script></body>"},
      {"/call.html", call_page},
      // A page of another origin that frames the server's page.
      {"/nest.html",
       "<body><script>const f = document.createElement('iframe');"
       "f.src = location.origin.replace('localhost', '127.0.0.1') + '/call.html#nested in another origin';"
       "document.body.appendChild(f);</script></body>"},
  });
  const std::string refused = "Command get_settings not allowed by ACL";
  const std::map<std::string, std::string> expected = {
      {"srcdoc", "ok"},
      {"srcdoc unsandboxed", "ok"},
      {"about:blank written", "ok"},
      {"about:blank filled", "ok"},
      {"blob", "ok"},
      {"src", "ok"},
      {"srcdoc sandboxed", refused},
      {"blob sandboxed", refused},
      {"data", refused},
      {"other origin", refused},
      {"own page", refused},
      {"nested in another origin", refused},
  };

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/call.html", call_page}}), options());
  CommandRoad road(temp_, context_);
  road.state->settings.with([&](state::Settings& s) { s.server = server.origin(); });
  road.dispatcher.register_command("get_settings", [](const commands::CommandCall&) -> commands::Answer {
    return commands::AnswerJson::object();
  });
  std::size_t calls = 0;
  desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
    ++calls;
    road.gate(call, std::move(reply));
  });
  expect_page_answers(desktop, server.origin() + "/server.html", expected, ".join(' | ')");
  EXPECT_EQ(calls, expected.size());
}

// Any frame hands the bridge a request text of its own making. One nested 100,000 deep ended the
// program (its arguments were written out again with a recursion per level); one followed by a NUL
// and garbage was read as the part before the NUL. Each is refused before admission, from the
// server's top frame and from a sandboxed srcdoc frame (an opaque origin), and the frame's next
// call is answered as ever.
TEST_F(GtkDesktopTest, APagesRequestOfAnyDepthOrLengthIsRefusedAndTheNextCallAnswered) {
  const std::string run_script =
      "const deep = (n) => '{\"cmd\":\"get_settings\",\"args\":' + '['.repeat(n) + ']'.repeat(n) + '}';"
      "const requests = {"
      "  'nested 100000': deep(100000),"
      "  'nested 1000000': deep(1000000),"
      "  'NUL then garbage': '{\"cmd\":\"get_settings\"}\\u0000garbage',"
      // 600,000 characters, 1.2 MB once the bridge has written them out as UTF-8.
      "  'past the cap in bytes': '{\"cmd\":\"get_settings\",\"args\":{\"s\":\"' + '\\u00e9'.repeat(600000) + '\"}}',"
      "};"
      "(async () => {"
      "  for (const [name, text] of Object.entries(requests)) {"
      "    let reply; try { reply = JSON.parse(await window.__varniskTransport(text)).error; }"
      "    catch (e) { reply = 'unreadable reply: ' + e; }"
      "    let next; try { await window.__varnisk.invoke('get_settings'); next = 'ok'; } catch (e) { next = String(e); }"
      "    report(name, reply + ' | ' + next);"
      "  }"
      "})();";
  PageServer server(std::map<std::string, std::string>{
      {"/server.html",
       "<body><script id='run' type='text/plain'>" + run_script + "</script><script>window.answers = {};"
       "addEventListener('message', (e) => { if (e.data && e.data.name) window.answers['sandboxed ' + e.data.name] ="
       "  e.data.text; });"
       "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
       "f.srcdoc = '<script>const report = (name, text) => top.postMessage({name, text}, \"*\");' +"
       "  document.getElementById('run').text + '</' + 'script>';"
       "document.body.appendChild(f);"
       "const report = (name, text) => window.answers['top ' + name] = text;"
       "eval(document.getElementById('run').text);"
       "</script></body>"},
  });
  const std::string refused = "invalid call | ";
  const std::string sandboxed_next = "Command get_settings not allowed by ACL";
  std::map<std::string, std::string> expected;
  for (const char* name : {"nested 100000", "nested 1000000", "NUL then garbage", "past the cap in bytes"}) {
    expected[std::string("top ") + name] = refused + "ok";
    expected[std::string("sandboxed ") + name] = refused + sandboxed_next;
  }

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  CommandRoad road(temp_, context_);
  road.state->settings.with([&](state::Settings& s) { s.server = server.origin(); });
  road.dispatcher.register_command("get_settings", [](const commands::CommandCall&) -> commands::Answer {
    return commands::AnswerJson::object();
  });
  std::vector<std::string> admitted;  // the commands that reached admission, with their arguments' start
  desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
    admitted.push_back(call.command + " " + call.args_json.substr(0, 40));
    road.gate(call, std::move(reply));
  });
  expect_page_answers(desktop, server.origin() + "/server.html", expected, "");
  // Only the plain calls that followed reached admission.
  EXPECT_EQ(admitted, std::vector<std::string>(expected.size(), "get_settings {}"));
}

// Program events reach the program's own pages. A remote page hears only why
// remote control ended, only when its window is the one named, and may listen for
// nothing else; it is the server's meeting page that began the session there.
TEST_F(GtkDesktopTest, ARemotePageHearsOnlyTheControlStopSentToItsWindow) {
  const std::string listener =
      "<body><script>window.heard = []; window.subscribed = [];"
      "for (const e of ['varnisk://control-stop', 'varnisk://desktop-state', 'varnisk://update'])"
      "  window.__varnisk.listen(e, (p) => window.heard.push(e + ' ' + p)).then("
      "    () => window.subscribed.push(e), (err) => window.subscribed.push(e + ': ' + err));"
      "</script></body>";
  PageServer server({{"/meet.html", listener}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/listen.html", listener}}), options());
  CommandRoad road(temp_, context_);
  road.state->settings.with([&](state::Settings& s) { s.server = server.origin(); });
  config::hub_window_capability(*road.capabilities, server.origin());
  // "w1" stands for a page that somehow subscribed to everything: what it hears is the desktop's choice alone.
  desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
    if (call.label == "w1") return reply(std::string("null"));
    road.gate(call, std::move(reply));
  });
  for (const auto& [label, url] : {std::pair<std::string, std::string>{"main", server.origin() + "/meet.html"},
                                   {"w1", server.origin() + "/meet.html"},
                                   {"about", "varnisk://localhost/listen.html"}}) {
    WindowOptions w;
    w.label = label;
    w.url = url;
    ASSERT_TRUE(desktop.create_window(w, {}));
  }
  const std::string subscribed = "\"[\\\"varnisk://control-stop\\\",\\\"varnisk://desktop-state: Command "
                                 "plugin:event|listen not allowed by ACL\\\",\\\"varnisk://update: Command "
                                 "plugin:event|listen not allowed by ACL\\\"]\"";
  const std::string all =
      "\"[\\\"varnisk://control-stop\\\",\\\"varnisk://desktop-state\\\",\\\"varnisk://update\\\"]\"";
  const std::string sorted = "JSON.stringify(window.subscribed.slice().sort())";
  EXPECT_EQ(wait_for_value(desktop, "main", sorted, subscribed), subscribed);
  EXPECT_EQ(wait_for_value(desktop, "w1", sorted, all), all);
  EXPECT_EQ(wait_for_value(desktop, "about", sorted, all), all);

  for (const char* target : {"main", "w1", "about", ""}) {
    for (const char* event : {"varnisk://control-stop", "varnisk://desktop-state", "varnisk://update"}) {
      desktop.emit(event, "\"" + std::string(target) + "\"", target);
    }
  }
  // The local page hears every event sent to it; then the remote pages have had their chance too.
  const std::string heard = "\"varnisk://control-stop about,varnisk://desktop-state about,varnisk://update about,"
                            "varnisk://control-stop ,varnisk://desktop-state ,varnisk://update \"";
  EXPECT_EQ(wait_for_value(desktop, "about", "window.heard.join()", heard), heard);
  EXPECT_EQ(eval(desktop, "main", "window.heard.join()"), "\"varnisk://control-stop main\"");
  EXPECT_EQ(eval(desktop, "w1", "window.heard.join()"), "\"varnisk://control-stop w1\"");
}

// A window's page that cannot be loaded is reported by its cause with the engine's own words: an
// http port given as https, a certificate the engine refuses, a port nobody listens on, a server
// that resets. A load stopped on purpose is none (another load took its place, or the program
// refused the answer): the next report is the marker's. When the program shows a page of its own
// the engine shows none; otherwise the engine's error page stays.
TEST_F(GtkDesktopTest, PageLoadFailuresAreReportedByCauseAndAStoppedLoadIsNone) {
  varnisk::testing::TestCa ca;
  varnisk::testing::HttpPeer plain;
  varnisk::testing::HttpPeer refused_certificate(&ca);
  varnisk::testing::HubPeer hub;
  hub.cut("/reset", true);
  const std::string closed = "http://127.0.0.1:" + std::to_string(varnisk::testing::free_loopback_port()) + "/";

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/blank.html", "<title>blank</title><body>blank</body>"}}), options());
  std::vector<PageLoadError> failures;
  bool own_page = true;
  bool refuse_answers = false;
  std::vector<std::string> started;
  WindowHandlers handlers;
  handlers.page_load_failed = [&](const PageLoadError& error) {
    failures.push_back(error);
    return own_page;
  };
  handlers.navigation = [&](const std::string& url, bool) { return !(refuse_answers && url.find("/status/") != url.npos); };
  handlers.page_load = [&](const std::string& url, PageLoad kind) {
    if (kind == PageLoad::Started) started.push_back(url);
  };
  WindowOptions window;
  window.label = "w1";
  window.url = "varnisk://localhost/blank.html";
  window.title = "load failures";
  ASSERT_TRUE(desktop.create_window(window, std::move(handlers)));
  ASSERT_EQ(wait_for_value(desktop, "w1", "document.title", "\"blank\""), "\"blank\"");

  // The engine's network side starts with the first web page: not inside the first case's wait.
  ASSERT_TRUE(desktop.navigate("w1", plain.url("/status/200?ct=text/html&body=%3Ctitle%3Eplain%3C%2Ftitle%3E")));
  ASSERT_EQ(wait_for_value(desktop, "w1", "document.title", "\"plain\""), "\"plain\"");

  const auto fails = [&](const std::string& url) -> std::optional<PageLoadError> {
    const std::size_t before = failures.size();
    EXPECT_TRUE(desktop.navigate("w1", url));
    if (!spin_until([&] { return failures.size() > before; })) return std::nullopt;
    EXPECT_EQ(failures.size(), before + 1) << url;
    return failures.back();
  };
  struct Case {
    std::string url;
    LoadFailure reason;
  };
  const std::vector<Case> cases = {
      {"https://127.0.0.1:" + std::to_string(plain.port()) + "/status/200", LoadFailure::Tls},
      {refused_certificate.url("/status/200"), LoadFailure::Certificate},
      {closed, LoadFailure::Refused},
      {hub.ip_url() + "/reset", LoadFailure::Reset},
  };
  for (const auto& c : cases) {
    auto failure = fails(c.url);
    ASSERT_TRUE(failure) << c.url;
    EXPECT_EQ(failure->url, c.url);
    EXPECT_EQ(failure->reason, c.reason) << c.url << ": " << failure->engine_error;
    EXPECT_FALSE(failure->engine_error.empty()) << c.url;
  }
  // The program's own page comes: the engine showed nothing, the last page is still there.
  EXPECT_EQ(eval(desktop, "w1", "document.title"), "\"plain\"");

  // A load that another one replaced: only the marker after it is reported.
  started.clear();
  ASSERT_TRUE(desktop.navigate("w1", plain.url("/silent")));
  ASSERT_TRUE(spin_until([&] { return !started.empty(); }));
  auto marker = fails(closed);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->url, closed);
  // An answer the program refused is no failure either.
  refuse_answers = true;
  ASSERT_TRUE(desktop.navigate("w1", plain.url("/status/200?ct=text/html&body=refused")));
  marker = fails(closed);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->url, closed);

  // Left to the engine: its error page with its own words.
  own_page = false;
  auto left = fails("https://127.0.0.1:" + std::to_string(plain.port()) + "/status/200");
  ASSERT_TRUE(left);
  const std::string words = nlohmann::json(left->engine_error).dump();
  EXPECT_EQ(wait_for_value(desktop, "w1", "document.body && document.body.innerText.includes(" + words + ")", "true"),
            "true");
}

// Ctrl+Q pressed in any window (the main window, a call window, a secure-browser window) is the
// program's quit request, and the page never sees it; Ctrl+A and Ctrl+Shift+Q reach the page as
// ever. Real keys through the X server, to the window given the focus as a user's click would.
TEST_F(GtkDesktopTest, TheQuitKeysInAnyWindowAskToQuitAndStayFromThePage) {
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  std::vector<WindowEvent> quits;
  desktop.set_window_event_handler([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::QuitRequested) quits.push_back(e);
    return true;
  });
  PageServer site(std::map<std::string, std::string>{{"/keys", "<title>keys</title><input id=f autofocus><script>window.keys = [];"
                             "addEventListener('keydown', e => keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key), true)"
                             "</script>"}});
  auto injector = xtest_input_injection().make();
  ASSERT_TRUE(injector);
  const auto chord = [&](std::initializer_list<std::uint16_t> keys) {
    for (auto key : keys) ASSERT_TRUE(injector->key(key, true));
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) ASSERT_TRUE(injector->key(*it, false));
  };
  for (const char* label : {"main", "call-1", "secure-browser-1"}) {
    SCOPED_TRACE(label);
    WindowOptions w;
    w.label = label;
    w.url = site.origin() + "/keys";
    w.width = 400;
    w.height = 300;
    if (std::string(label).starts_with("secure-browser-")) {
      w.secure = SecureView{};
      w.secure->data_dir = (temp_ / "secure-browser").string();
    }
    ASSERT_TRUE(desktop.create_window(w, {}));
    ASSERT_EQ(wait_for_value(desktop, label, "document.readyState === 'complete' && !!window.keys", "true"), "true");
    ASSERT_TRUE(varnisk::testing::x_focus(desktop.native_window(label)));
    quits.clear();
    chord({KEY_LEFTCTRL, KEY_A});
    ASSERT_EQ(wait_for_value(desktop, label, "keys.includes('ctrl+a')", "true"), "true");
    chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_Q});
    ASSERT_EQ(wait_for_value(desktop, label, "keys.includes('ctrl+Q')", "true"), "true");
    EXPECT_TRUE(quits.empty());
    chord({KEY_LEFTCTRL, KEY_Q});
    ASSERT_TRUE(spin_until([&] { return !quits.empty(); }));
    EXPECT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0].label, label);
    chord({KEY_B});  // a key after it, so the page has had its chance to see the quit keys
    ASSERT_EQ(wait_for_value(desktop, label, "keys.includes('b')", "true"), "true");
    EXPECT_EQ(eval(desktop, label, "keys.includes('ctrl+q')").value_or(""), "false");
    EXPECT_TRUE(desktop.has_window(label));  // asking to quit closes nothing by itself
    ASSERT_TRUE(desktop.destroy(label));
  }
  varnisk::testing::x_focus_follows_pointer();
}

TEST_F(GtkDesktopTest, NavigationPopupsLoadsAndCloseRequests) {
  PageServer other({{"/a.html", "<body><a id='x' href='/b.html'>b</a></body>"}, {"/b.html", "<body>b</body>"}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());

  std::vector<std::string> navigations, popups, finished;
  WindowHandlers handlers;
  handlers.navigation = [&](const std::string& url, bool) {
    navigations.push_back(url);
    return url.find("/b.html") == std::string::npos;  // b is refused
  };
  handlers.new_window = [&](const NewWindowRequest& r) { popups.push_back(r.url); };
  handlers.page_load = [&](const std::string& url, PageLoad kind) {
    if (kind == PageLoad::Finished) finished.push_back(url);
  };
  std::vector<WindowEvent> events;
  desktop.set_window_event_handler([&](const WindowEvent& e) {
    events.push_back(e);
    return e.kind != WindowEventKind::CloseRequested;  // refuse the first close below
  });

  WindowOptions w;
  w.label = "main";
  w.url = other.origin() + "/a.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
  EXPECT_EQ(finished.front(), other.origin() + "/a.html");

  ASSERT_TRUE(eval(desktop, "main", "document.getElementById('x').click(); 1"));
  ASSERT_TRUE(spin_until([&] { return navigations.size() >= 2; }));
  EXPECT_EQ(desktop.current_url("main").value_or(""), other.origin() + "/a.html");

  ASSERT_TRUE(eval(desktop, "main", "window.open('" + other.origin() + "/b.html?popup'); 1"));
  ASSERT_TRUE(spin_until([&] { return !popups.empty(); }));
  EXPECT_EQ(popups.front(), other.origin() + "/b.html?popup");

  ASSERT_TRUE(desktop.close("main"));
  ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
  EXPECT_TRUE(desktop.has_window("main"));  // the close was refused
  ASSERT_TRUE(desktop.destroy("main"));
  EXPECT_FALSE(desktop.has_window("main"));
  EXPECT_EQ(events.back().kind, WindowEventKind::Destroyed);
}

// Two closes asked for before GTK delivers the first are one: GTK delivers a close from an idle
// callback that holds no reference to the window, so a second one queued would reach the window
// after the first had destroyed it.
TEST_F(GtkDesktopTest, ASecondCloseAskedBeforeTheFirstIsDeliveredIsTheSameClose) {
  PageServer other({{"/a.html", "<body>a</body>"}, {"/b.html", "<body>b</body>"}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  int close_requests = 0;
  desktop.set_window_event_handler([&](const WindowEvent& e) {
    close_requests += e.kind == WindowEventKind::CloseRequested;
    return true;
  });
  WindowOptions w;
  w.label = "main";
  w.url = other.origin() + "/a.html";
  ASSERT_TRUE(desktop.create_window(w, {}));

  int warnings = 0;
  const guint handler = g_log_set_handler(
      "GLib-GObject", G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &warnings);
  ASSERT_TRUE(desktop.close("main"));
  ASSERT_TRUE(desktop.close("main"));
  ASSERT_TRUE(spin_until([&] { return !desktop.has_window("main"); }));
  // The marker runs only once every idle callback of a higher priority (GTK's close) has run.
  bool marker = false;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
      },
      &marker, nullptr);
  ASSERT_TRUE(spin_until([&] { return marker; }));
  g_log_remove_handler("GLib-GObject", handler);
  EXPECT_EQ(close_requests, 1);
  EXPECT_EQ(warnings, 0);
}

TEST_F(GtkDesktopTest, DownloadsGoToTheNameWeCreatedAndNeverReplaceAFile) {
  PageServer other(std::map<std::string, std::string>{{"/report", "Content-Type: text/plain\nContent-Disposition: attachment; filename=\"report Q3.txt\""
                                "\n\nfresh bytes"}});
  const auto downloads = temp_ / "Downloads";
  std::filesystem::create_directories(downloads);
  varnisk::testing::TempFolder::write(downloads / "report Q3.txt", "keep");

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  std::optional<std::pair<std::optional<std::string>, bool>> finished;
  WindowHandlers handlers;
  handlers.download_requested = [&](const std::string& source, const std::string& proposed) {
    const auto name = shell::clean_download_name(shell::download_file_name(proposed, source));
    auto path = shell::reserve_download_path(downloads.string(), name);
    return path ? DownloadTarget{DownloadTarget::Kind::Path, *path} : DownloadTarget{DownloadTarget::Kind::Cancel, {}};
  };
  handlers.download_finished = [&](const std::string&, const std::optional<std::string>& path, bool ok) {
    finished.emplace(path, ok);
  };
  WindowOptions w;
  w.label = "main";
  w.url = "varnisk://localhost/index.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  ASSERT_TRUE(desktop.navigate("main", other.origin() + "/report"));
  ASSERT_TRUE(spin_until([&] { return finished.has_value(); }));
  EXPECT_TRUE(finished->second);
  EXPECT_EQ(finished->first.value_or(""), (downloads / "report Q3 (1).txt").string());
  EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / "report Q3 (1).txt"), "fresh bytes");
  EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / "report Q3.txt"), "keep");
}


// How a download ended, as the window's handler heard it.
struct FinishedDownload {
  std::optional<std::string> path;
  bool ok = false;
};

// The shell's way with a download: the cleaned name, reserved in `downloads`; `reserved` runs
// once the name is taken (a test makes its changes there, as another program could).
WindowHandlers reserving_handlers(const std::filesystem::path& downloads, std::vector<FinishedDownload>& finished,
                                  std::function<void(const std::string&)> reserved = {}) {
  WindowHandlers handlers;
  handlers.download_requested = [downloads, reserved](const std::string& source, const std::string& proposed) {
    const auto name = shell::clean_download_name(shell::download_file_name(proposed, source));
    auto path = shell::reserve_download_path(downloads.string(), name);
    if (path && reserved) reserved(*path);
    return path ? DownloadTarget{DownloadTarget::Kind::Path, *path} : DownloadTarget{DownloadTarget::Kind::Cancel, {}};
  };
  handlers.download_finished = [&finished](const std::string&, const std::optional<std::string>& path, bool ok) {
    finished.push_back({path, ok});
  };
  return handlers;
}

std::string attachment_page(const std::string& name, const std::string& body) {
  return "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" + body;
}

// Links planted in the Downloads folder, where the engine used to write a download beside the
// name the program reserved ("X.wkdownload"): one to a file outside, one dangling, one at a
// final name, and one put in the reserved name's place while the download runs. None of them
// is written through, nothing outside changes or appears, and every download lands whole, from
// an ordinary window and from a secure-browser window alike.
TEST_F(GtkDesktopTest, PlantedLinksInTheDownloadsFolderChangeNothingOutsideAndDownloadsLand) {
  namespace fs = std::filesystem;
  PageServer site(std::map<std::string, std::string>{
      {"/report", attachment_page("report.txt", "report bytes")},
      {"/notes", attachment_page("notes.txt", "notes bytes")},
      {"/final", attachment_page("final.txt", "final bytes")},
      {"/raced", attachment_page("raced.txt", "raced bytes")},
      {"/secure", attachment_page("secure.txt", "secure bytes")}});
  const auto downloads = temp_ / "Downloads";
  const auto outside = temp_ / "outside";
  fs::create_directories(downloads);
  fs::create_directories(outside);
  varnisk::testing::TempFolder::write(outside / "victim.txt", "precious");
  fs::create_symlink(outside / "victim.txt", downloads / "report.txt.wkdownload");
  fs::create_symlink(outside / "made.txt", downloads / "notes.txt.wkdownload");
  fs::create_symlink(outside / "made-too.txt", downloads / "secure.txt.wkdownload");
  fs::create_symlink(outside / "victim.txt", downloads / "final.txt");

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  std::vector<FinishedDownload> finished;
  // Someone takes the reserved name while the download runs: a link in the empty file's place.
  auto handlers = reserving_handlers(downloads, finished, [&](const std::string& path) {
    if (fs::path(path).filename() != "raced.txt") return;
    fs::remove(path);
    fs::create_symlink(outside / "victim.txt", path);
  });
  WindowOptions w;
  w.label = "main";
  w.url = "varnisk://localhost/index.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  WindowOptions sb;
  sb.label = "secure-browser-1";
  sb.url = "varnisk://localhost/index.html";
  sb.secure = SecureView{};
  sb.secure->data_dir = (temp_ / "secure-browser").string();
  ASSERT_TRUE(desktop.create_window(sb, reserving_handlers(downloads, finished)));

  const std::pair<std::string, std::string> runs[] = {
      {"main", "/report"}, {"main", "/notes"}, {"main", "/final"}, {"main", "/raced"}, {"secure-browser-1", "/secure"}};
  for (const auto& [label, path] : runs) {
    const std::size_t before = finished.size();
    ASSERT_TRUE(desktop.navigate(label, site.origin() + path));
    ASSERT_TRUE(spin_until([&] { return finished.size() > before; })) << path;
  }

  const std::pair<std::string, std::string> landed[] = {{"report.txt", "report bytes"},
                                                        {"notes.txt", "notes bytes"},
                                                        {"final (1).txt", "final bytes"},
                                                        {"raced (1).txt", "raced bytes"},
                                                        {"secure.txt", "secure bytes"}};
  ASSERT_EQ(finished.size(), std::size(landed));
  for (std::size_t i = 0; i < finished.size(); ++i) {
    EXPECT_TRUE(finished[i].ok) << landed[i].first;
    EXPECT_EQ(finished[i].path.value_or(""), (downloads / landed[i].first).string());
    EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / landed[i].first), landed[i].second);
  }
  EXPECT_EQ(varnisk::testing::TempFolder::read(outside / "victim.txt"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made-too.txt")));
  for (const char* link : {"report.txt.wkdownload", "notes.txt.wkdownload", "secure.txt.wkdownload", "final.txt",
                           "raced.txt"}) {
    EXPECT_TRUE(fs::is_symlink(downloads / link)) << link;
  }
  // The engine wrote in the program's own folder, closed to others, and nothing is left there.
  const auto in_progress = temp_ / "downloading";
  EXPECT_EQ(fs::status(in_progress).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(in_progress));
}

// A Linux name holds 255 bytes, less the engine's ".wkdownload": names of 121 to 196 "ş" (two
// bytes each), 255 ASCII bytes and combining marks are cut by bytes, whole characters only,
// and every one of them downloads.
TEST_F(GtkDesktopTest, LongNamesAreCutByBytesAndDownload) {
  namespace fs = std::filesystem;
  const auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string names[] = {repeated("\xc5\x9f", 121), repeated("\xc5\x9f", 150), repeated("\xc5\x9f", 196),
                               std::string(255, 'x'), repeated("s\xcc\xa7", 90)};
  const std::string page =
      "<script>function save(name, text) { const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob([text])); a.download = name; document.body.appendChild(a); a.click(); }"
      "</script><body>";
  const auto downloads = temp_ / "Downloads";
  fs::create_directories(downloads);
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/save.html", page}}), options());
  std::vector<FinishedDownload> finished;
  WindowOptions w;
  w.label = "main";
  w.url = "varnisk://localhost/save.html";
  ASSERT_TRUE(desktop.create_window(w, reserving_handlers(downloads, finished)));
  ASSERT_EQ(wait_for_value(desktop, "main", "typeof save", "\"function\""), "\"function\"");

  for (const auto& name : names) {
    const std::size_t before = finished.size();
    const std::string text = "bytes of " + std::to_string(name.size());
    ASSERT_TRUE(eval(desktop, "main", "save(" + nlohmann::json(name).dump() + ", '" + text + "'); 1"));
    ASSERT_TRUE(spin_until([&] { return finished.size() > before; })) << name.size();
    const std::string expected = shell::clean_download_name(name);
    EXPECT_LE(expected.size(), shell::kMaxDownloadNameBytes);
    EXPECT_TRUE(finished.back().ok) << name.size() << " bytes";
    EXPECT_EQ(finished.back().path.value_or(""), (downloads / expected).string()) << name.size() << " bytes";
    EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / expected), text) << name.size() << " bytes";
    fs::remove(downloads / expected);  // the next name may cut to the same one
  }
}

// The attack of a hostile server page: it frames the program's own pages to
// read their command traffic and steer them. The frame never loads; and where
// a frame of a local page does run inside another origin (no frame rules), its
// calls and replies never leave it and it counts as no local page.
TEST_F(GtkDesktopTest, ARemotePageCannotFrameAndSteerTheLocalPages) {
  PageServer server(std::map<std::string, std::string>{
      {"/attack.html",
       "<body><script>window.seen = []; window.loaded = [];"
       "addEventListener('message', (e) => { window.seen.push(JSON.stringify(e.data));"
       "  if (typeof e.data === 'string') window.loaded.push(e.data); });"
       "setInterval(() => { for (const f of Array.from(frames)) { try {"
       "  f.postMessage({__varnisk: 'reply', id: 'x:1', reply: '{\"ok\":\"forged\"}'}, '*'); } catch (e) {} } }, 50);"
       "</script><iframe src='varnisk://localhost/steer.html'></iframe>"
       "<iframe src='varnisk://localhost/reply.html?key=chat:c1&title=t&body=b&lang=en'></iframe></body>"},
  });
  const std::string steer =
      "<body><script>window.__varnisk.invoke('set_server', {url: 'https://evil.example'}).then("
      "(v) => parent.postMessage('steer answered ' + JSON.stringify(v), '*'),"
      "(e) => parent.postMessage('steer refused: ' + e, '*'));</script></body>";

  for (const bool frame_rules : {true, false}) {
    GtkMainLoop loop;
    GtkDesktop desktop(loop, pages({{"/steer.html", steer}}), options());
    CommandRoad road(temp_, context_);
    int bodies_run = 0;
    road.dispatcher.register_command("set_server", [&](const commands::CommandCall&) -> commands::Answer {
      ++bodies_run;
      return commands::AnswerJson(nullptr);
    });
    std::vector<CommandCall> calls;
    bool marker_seen = false;
    desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
      if (call.command == "marker") {  // the page's own call, the test's marker
        marker_seen = true;
        return reply(fail("marker"));
      }
      calls.push_back(call);
      road.gate(call, std::move(reply));
    });
    std::vector<std::string> frames;
    WindowHandlers handlers;
    if (frame_rules) {
      handlers.frame_navigation = [&](const std::string& url) {
        frames.push_back(url);
        return shell::frame_may_load(url, server.origin() + "/attack.html");
      };
    }
    WindowOptions w;
    w.label = "main";
    w.url = server.origin() + "/attack.html";
    ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));

    if (frame_rules) {
      ASSERT_TRUE(spin_until([&] { return frames.size() >= 2; }));
      EXPECT_EQ(frames[0], "varnisk://localhost/steer.html");
      // The page has loaded with its frames: a call it makes now comes after any call a
      // refused frame would have made while it loaded.
      EXPECT_EQ(wait_for_value(desktop, "main", "document.readyState", "\"complete\""), "\"complete\"");
      ASSERT_TRUE(eval(desktop, "main", "window.__varnisk.invoke('marker').catch(() => {}), 1"));
      ASSERT_TRUE(spin_until([&] { return marker_seen; }));
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(eval(desktop, "main", "JSON.stringify(window.loaded)"), "\"[]\"");
    } else {
      EXPECT_EQ(wait_for_value(desktop, "main", "window.loaded.length", "1"), "1");
      EXPECT_EQ(eval(desktop, "main", "window.loaded[0]"),
                "\"steer refused: Command set_server not allowed by ACL\"");
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].origin, "varnisk://localhost");
      EXPECT_FALSE(calls[0].top_frame);
      EXPECT_FALSE(calls[0].ancestors_same_origin);
      EXPECT_EQ(bodies_run, 0);
      // The page saw nothing of the frames' traffic: only the frame's own message.
      EXPECT_EQ(eval(desktop, "main", "window.seen.filter((m) => m.includes('__varnisk')).length"), "0");
    }
  }
}

TEST_F(GtkDesktopTest, LocalPagesInsideLocalPagesStayLocal) {
  const std::string outer = "<body><script>addEventListener('message', (e) => document.body.dataset.child = e.data);"
                            "</script><iframe src='varnisk://localhost/inner.html'></iframe></body>";
  const std::string inner = "<body><script>window.__varnisk.invoke('get_settings').then("
                            "() => parent.postMessage('inner ok', '*'), (e) => parent.postMessage('inner: ' + e, '*'));"
                            "</script></body>";
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/outer.html", outer}, {"/inner.html", inner}}), options());
  CommandRoad road(temp_, context_);
  road.dispatcher.register_command("get_settings", [](const commands::CommandCall&) -> commands::Answer {
    return commands::AnswerJson::object();
  });
  desktop.set_command_handler(road.gate);
  WindowHandlers handlers;
  handlers.frame_navigation = [](const std::string& url) {
    return shell::frame_may_load(url, "varnisk://localhost/outer.html");
  };
  WindowOptions w;
  w.label = "main";
  w.url = "varnisk://localhost/outer.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  EXPECT_EQ(wait_for_value(desktop, "main", "document.body && document.body.dataset.child", "\"inner ok\""),
            "\"inner ok\"");
}

// Frames of other sites load inside the server's page; a top-level load no user
// asked for is judged by the top-level rules at its answer; popups say whether
// the user asked and which frame asked.
TEST_F(GtkDesktopTest, FramesLoadTopLevelLoadsAreJudgedAndPopupsNameTheirFrame) {
  PageServer server({
      {"/page.html",
       "<body><script>window.loaded = []; addEventListener('message', (e) => window.loaded.push(String(e.data)));"
       "const third = document.createElement('iframe');"
       "third.src = location.origin.replace('127.0.0.1', 'localhost') + '/embed.html';"  // another origin
       "document.body.appendChild(third);</script>"
       "<iframe src='data:text/html,<script>parent.postMessage(\"data frame\", \"*\")</script>'></iframe></body>"},
      {"/embed.html",
       "<body><script>parent.postMessage('third frame', '*');"
       "setTimeout(() => window.open('http://127.0.0.1:1/from-frame'), 100);</script></body>"},
      {"/self.html",
       "<body><script>setTimeout(() => window.open('/popup.html'), 50);"
       "setTimeout(() => location.assign('/away.html'), 400);</script></body>"},
      {"/away.html", "<body>away</body>"},
  });
  const std::string third = "http://localhost:" + server.origin().substr(server.origin().rfind(':') + 1);
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  std::vector<std::pair<std::string, bool>> navigations;
  std::vector<std::string> frames;
  std::vector<NewWindowRequest> popups;
  std::vector<std::pair<std::string, PageLoad>> loads;
  WindowHandlers handlers;
  handlers.navigation = [&](const std::string& url, bool gesture) {
    navigations.emplace_back(url, gesture);
    return url.find("/away.html") == std::string::npos;
  };
  handlers.page_load = [&](const std::string& url, PageLoad kind) { loads.emplace_back(url, kind); };
  handlers.frame_navigation = [&](const std::string& url) {
    frames.push_back(url);
    return true;
  };
  handlers.new_window = [&](const NewWindowRequest& r) { popups.push_back(r); };
  WindowOptions w;
  w.label = "main";
  w.url = server.origin() + "/page.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  EXPECT_EQ(wait_for_value(desktop, "main", "window.loaded && window.loaded.length", "2"), "2");
  EXPECT_EQ(eval(desktop, "main", "window.loaded.sort().join()"), "\"data frame,third frame\"");
  EXPECT_EQ(std::count(frames.begin(), frames.end(), third + "/embed.html"), 1);
  // The third-party frame's popup, without a click: the engine names the frame's origin.
  ASSERT_TRUE(spin_until([&] { return !popups.empty(); }));
  EXPECT_EQ(popups[0].url, "http://127.0.0.1:1/from-frame");
  EXPECT_FALSE(popups[0].user_gesture);
  EXPECT_EQ(popups[0].opener_origin, third);

  // A script of the top page opens a window by itself, then moves the page away by itself.
  navigations.clear();
  ASSERT_TRUE(desktop.navigate("main", server.origin() + "/self.html"));
  ASSERT_TRUE(spin_until([&] { return popups.size() >= 2; }));
  EXPECT_EQ(popups[1].url, server.origin() + "/popup.html");
  EXPECT_FALSE(popups[1].user_gesture);
  EXPECT_EQ(popups[1].opener_origin, server.origin());
  ASSERT_TRUE(spin_until([&] { return navigations.size() >= 2; }));
  EXPECT_EQ(navigations[1], std::make_pair(server.origin() + "/away.html", false));
  // The engine begins the load before it asks; once the refused load has ended, the window
  // shows what it showed before.
  ASSERT_TRUE(spin_until([&] {
    const auto began = std::find(loads.begin(), loads.end(), std::make_pair(server.origin() + "/away.html", PageLoad::Started));
    return std::any_of(began, loads.end(), [](const auto& load) { return load.second == PageLoad::Finished; });
  }));
  EXPECT_EQ(desktop.current_url("main").value_or(""), server.origin() + "/self.html");
}

TEST_F(GtkDesktopTest, AWindowBuiltHiddenNeverMapsAndPagesCloseTheirWindow) {
  MapRecorder maps;
  GtkMainLoop loop;
  const std::string closing = "<body><script>setTimeout(() => window.close(), 50);</script></body>";
  GtkDesktop desktop(loop, pages({{"/closing.html", closing}}), options());
  std::vector<WindowEvent> events;
  desktop.set_window_event_handler([&](const WindowEvent& e) {
    events.push_back(e);
    return true;
  });
  WindowOptions hidden;
  hidden.label = "main";
  hidden.title = "hidden main";
  hidden.url = "varnisk://localhost/splash.html";
  hidden.visible = false;
  ASSERT_TRUE(desktop.create_window(hidden, {}));
  WindowOptions about;
  about.label = "about";
  about.title = "closing about";
  about.url = "varnisk://localhost/closing.html";
  ASSERT_TRUE(desktop.create_window(about, {}));
  // The page's window.close() closes its window as the user would.
  ASSERT_TRUE(spin_until([&] { return !desktop.has_window("about"); }));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, WindowEventKind::CloseRequested);
  EXPECT_EQ(events.back().kind, WindowEventKind::Destroyed);
  EXPECT_TRUE(maps.mapped("closing about"));
  EXPECT_FALSE(maps.mapped("hidden main"));
  EXPECT_EQ(desktop.is_visible("main").value_or(true), false);
}

// Whether a window is in front (shown and focused) is answered on any thread without the main
// loop, and follows what GTK reports as the window is focused, hidden, shown and destroyed.
TEST_F(GtkDesktopTest, AWindowInFrontIsKnownOnAnyThreadAsGtkReportsIt) {
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  const auto in_front = [&] {
    bool front = false;
    varnisk::testing::BoundedThread([&] { front = desktop.is_in_front("main"); }).join();
    return front;
  };
  const auto gtk_says = [&] {
    return desktop.is_visible("main").value_or(false) && desktop.is_focused("main").value_or(false);
  };
  // Focus goes only to a mapped window.
  const auto bring_to_front = [&] {
    return spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel("front main"))); }) &&
           desktop.focus("main") && spin_until(gtk_says);
  };
  WindowOptions main;
  main.label = "main";
  main.title = "front main";
  main.url = "varnisk://localhost/splash.html";
  ASSERT_TRUE(desktop.create_window(main, {}));
  ASSERT_TRUE(bring_to_front());
  EXPECT_TRUE(in_front());
  ASSERT_TRUE(desktop.hide("main"));
  EXPECT_FALSE(gtk_says());
  EXPECT_FALSE(in_front());
  ASSERT_TRUE(desktop.show("main"));
  ASSERT_TRUE(bring_to_front());
  EXPECT_TRUE(in_front());
  ASSERT_TRUE(desktop.destroy("main"));
  EXPECT_FALSE(in_front());
}

TEST_F(GtkDesktopTest, TheQuickReplyWindowIsFixedAndAboveTheOthers) {
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  ASSERT_TRUE(desktop.create_window(shell::quick_reply_window_options("key=k&title=t&body=b&lang=en", "quick reply window"), {}));
  GtkWindow* window = toplevel("quick reply window");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  gint width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 380 && height == 210;
  })) << width << "x" << height;
  // What the window asks of the window manager: to stay above.
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  ASSERT_TRUE(gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern("_NET_WM_STATE", FALSE),
                               gdk_atom_intern("ATOM", FALSE), 0, 64, FALSE, &type, &format, &length, &data));
  bool above = false;
  for (gint i = 0; i < length / static_cast<gint>(sizeof(GdkAtom)); ++i) {
    gchar* name = gdk_atom_name(reinterpret_cast<GdkAtom*>(data)[i]);
    if (std::string(name) == "_NET_WM_STATE_ABOVE") above = true;
    g_free(name);
  }
  g_free(data);
  EXPECT_TRUE(above);
}

TEST_F(GtkDesktopTest, WindowSizeAndPositionComeBackAfterARestart) {
  GtkDesktopOptions with_state = options();
  with_state.window_state_file = (temp_ / "config" / std::string(kWindowStateFile)).string();
  {
    GtkMainLoop loop;
    GtkDesktop desktop(loop, pages(), with_state);
    for (const char* label : {"main", "about"}) {
      WindowOptions w;
      w.label = label;
      w.title = std::string("state ") + label;
      w.url = "varnisk://localhost/splash.html";
      ASSERT_TRUE(desktop.create_window(w, {}));
      GtkWindow* window = toplevel(w.title);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
      gtk_window_move(window, 130, 90);
      gtk_window_resize(window, 1000, 640);
      ASSERT_TRUE(spin_until([&] {
        gint x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window, &x, &y);
        gtk_window_get_size(window, &width, &height);
        return x == 130 && y == 90 && width == 1000 && height == 640;
      }));
    }
  }  // the program ends: the state is written
  const auto saved = parse_window_states(varnisk::testing::TempFolder::read(with_state.window_state_file));
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_FALSE(saved.contains("about"));

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), with_state);
  WindowOptions w;
  w.label = "main";
  w.title = "state main again";
  w.url = "varnisk://localhost/splash.html";
  ASSERT_TRUE(desktop.create_window(w, {}));
  GtkWindow* window = toplevel(w.title);
  ASSERT_NE(window, nullptr);
  gint x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && x == 130 && y == 90 && width == 1000 && height == 640;
  })) << x << "," << y << " " << width << "x" << height;
}

// Meetings: the server's page asks for camera and microphone; the program
// answers; the page gets the devices or an error.
TEST_F(GtkDesktopTest, CameraAndMicrophoneRequestsReachTheProgram) {
  PageServer server(std::map<std::string, std::string>{
      {"/meet.html",
       "<body><script>window.result = 'pending';"
       "navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
       "(s) => window.result = 'tracks ' + s.getTracks().length, (e) => window.result = 'refused ' + e.name);"
       "window.display = typeof navigator.mediaDevices.getDisplayMedia;</script></body>"},
  });
  GtkDesktopOptions media = options();
  media.mock_capture_devices = true;
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), media);
  std::map<bool, std::vector<MediaRequest>> requests;  // outlives the windows' handlers
  for (const bool allow : {true, false}) {
    auto& asked = requests[allow];
    WindowHandlers handlers;
    handlers.media_request = [&](const MediaRequest& r, std::function<void(bool)> answer) {
      asked.push_back(r);
      answer(allow);
    };
    WindowOptions w;
    w.label = allow ? "w1" : "w2";
    w.url = server.origin() + "/meet.html";
    ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
    const std::string expected = allow ? "\"tracks 2\"" : "\"refused NotAllowedError\"";
    EXPECT_EQ(wait_for_value(desktop, w.label, "window.result", expected), expected);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].origin, server.origin());
    EXPECT_TRUE(asked[0].audio);
    EXPECT_TRUE(asked[0].video);
    EXPECT_FALSE(asked[0].display);
  }
  // A screen share is asked of the program too; whether the desktop then shares
  // depends on its screen-cast portal (none under Xvfb).
  EXPECT_EQ(eval(desktop, "w1", "window.display"), "\"function\"");
  (void)eval(desktop, "w1", "navigator.mediaDevices.getDisplayMedia({video: true}).catch(() => {}); 1");
  ASSERT_TRUE(spin_until([&] { return requests[true].size() >= 2; }));
  EXPECT_TRUE(requests[true].back().display);
  EXPECT_EQ(requests[true].back().origin, server.origin());
}

// The open native question of a window, if any: its title and message.
std::optional<std::pair<std::string, std::string>> open_question() {
  std::optional<std::pair<std::string, std::string>> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    gchar* title = nullptr;
    gchar* message = nullptr;
    g_object_get(it->data, "text", &title, "secondary-text", &message, nullptr);
    found = std::make_pair(std::string(title ? title : ""), std::string(message ? message : ""));
    g_free(title);
    g_free(message);
  }
  g_list_free(all);
  return found;
}

void answer_question(bool allow) {
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      gtk_dialog_response(GTK_DIALOG(it->data), allow ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      break;
    }
  }
  g_list_free(all);
}

// A meeting as the user meets it: the program's own window rules on a real
// window with a fake camera and microphone. The server's page gets a native
// question once; the answer holds for that server, and after a change of
// server its pages are refused unasked. (A page already holding the devices
// keeps the engine's grant until it navigates away.)
TEST_F(GtkDesktopTest, AMeetingOfTheServerAsksNativelyOnceAndOnlyForTheServer) {
  const std::string meet =
      "<body><script>window.ask = () => { window.result = 'pending';"
      "navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
      "(s) => { window.result = 'tracks ' + s.getTracks().length; s.getTracks().forEach((t) => t.stop()); },"
      "(e) => window.result = 'refused ' + e.name); }; if (location.search === '?ask') window.ask();</script></body>";
  PageServer server(std::map<std::string, std::string>{{"/meet.html", meet}, {"/meet.html?ask", meet}});
  const std::string other = "http://localhost:" + server.origin().substr(server.origin().rfind(':') + 1);
  GtkDesktopOptions media = options();
  media.mock_capture_devices = true;
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), media);
  auto state = varnisk::testing::make_state(temp_);
  const auto use_server = [&](const std::string& url) {
    state->settings.with([&](state::Settings& s) { s.server = url; });
  };
  use_server(server.origin());
  varnisk::testing::FakeMainLoop main_loop;
  main_loop.on_post = [](std::function<void()> task) { task(); };
  varnisk::testing::FakeRunningSession session;
  varnisk::testing::FakeMeetingWindows meetings;
  varnisk::testing::FakeNotices notices;
  varnisk::testing::FakeTrayIcon tray;
  GtkOpener opener;
  GtkDialogs dialogs(desktop, "Varnisk Hub");
  shell::AppShell shell(*state, desktop, opener, dialogs, notices, meetings, main_loop, session, tray);
  const auto ready = [&](const std::string& label) {
    return wait_for_value(desktop, label, "typeof window.ask", "\"function\"") == "\"function\"";
  };
  // The page's outcome, failing at once if a question shows where none belongs.
  const auto outcome = [&](const std::string& label) {
    std::string result;
    spin_until([&] {
      result = eval(desktop, label, "window.result").value_or("");
      return (!result.empty() && result != "\"pending\"" && result != "null") || open_question();
    });
    return open_question() ? std::string("a question") : result;
  };
  const auto ask = [&](const std::string& label) {
    (void)eval(desktop, label, "window.ask(); 1");
    return outcome(label);
  };

  ASSERT_TRUE(shell.build_app_window("main", server.origin() + "/meet.html?ask"));
  ASSERT_TRUE(spin_until([] { return open_question().has_value(); }));
  EXPECT_EQ(open_question()->first, "Camera and microphone");
  EXPECT_EQ(open_question()->second, server.origin() + " wants to use your camera and microphone.");
  answer_question(true);
  EXPECT_EQ(outcome("main"), "\"tracks 2\"");

  // Remembered for the server: another of its pages is not asked again.
  ASSERT_TRUE(shell.build_app_window("w1", server.origin() + "/meet.html"));
  ASSERT_TRUE(shell.build_app_window("w2", server.origin() + "/meet.html"));
  ASSERT_TRUE(ready("w1") && ready("w2"));
  EXPECT_EQ(ask("w1"), "\"tracks 2\"");

  // The server changes: the old server's pages are another origin now, refused unasked.
  use_server(other);
  EXPECT_EQ(ask("w2"), "\"refused NotAllowedError\"");

  // The new server is asked anew, and a refusal is the page's error.
  ASSERT_TRUE(shell.build_app_window("w3", other + "/meet.html?ask"));
  ASSERT_TRUE(spin_until([] { return open_question().has_value(); }));
  EXPECT_EQ(open_question()->second, other + " wants to use your camera and microphone.");
  answer_question(false);
  EXPECT_EQ(outcome("w3"), "\"refused NotAllowedError\"");

  // A question whose window goes before the answer is dismissed with it: the server's
  // next page gets an answer instead of waiting behind it for good.
  use_server(server.origin());
  ASSERT_TRUE(shell.build_app_window("w4", server.origin() + "/meet.html?ask"));
  ASSERT_TRUE(spin_until([] { return open_question().has_value(); }));
  ASSERT_TRUE(desktop.destroy("w4"));
  ASSERT_TRUE(spin_until([&] { return !desktop.has_window("w4") && !open_question(); }));
  ASSERT_TRUE(shell.build_app_window("w5", server.origin() + "/meet.html"));
  ASSERT_TRUE(ready("w5"));
  EXPECT_EQ(ask("w5"), "\"refused NotAllowedError\"");
}

// The program's close reaches a window while another window's modal dialog holds
// the grab (GTK's own close request is dropped then, and every later one waited
// for it), and reaches a window that was never shown; a window's dialog goes
// with it.
TEST_F(GtkDesktopTest, AClosePassesAModalDialogAndReachesAWindowNeverShown) {
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  desktop.set_window_event_handler([](const WindowEvent&) { return true; });
  for (const auto& [label, visible] : {std::pair{"main", true}, {"w1", true}, {"w2", false}}) {
    WindowOptions w;
    w.label = label;
    w.title = std::string("closing ") + label;
    w.url = "varnisk://localhost/splash.html";
    w.visible = visible;
    ASSERT_TRUE(desktop.create_window(w, {}));
  }
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel("closing w1"))); }));
  GtkDialogs dialogs(desktop, "Varnisk Hub");
  MessageBox consent;
  consent.title = "Consent";
  consent.message = "Allow?";
  consent.ok_label = "Allow";
  consent.cancel_label = "Deny";
  consent.parent_label = "main";
  consent.warning = true;  // modal over its window
  dialogs.message(consent, [](bool) {});
  ASSERT_TRUE(spin_until([] {
    GtkWidget* grab = gtk_grab_get_current();
    return open_question().has_value() && grab && GTK_IS_MESSAGE_DIALOG(grab);
  }));

  ASSERT_TRUE(desktop.close("w1"));
  ASSERT_TRUE(desktop.close("w2"));
  EXPECT_TRUE(spin_until([&] { return !desktop.has_window("w1") && !desktop.has_window("w2"); }));
  EXPECT_TRUE(open_question().has_value());

  ASSERT_TRUE(desktop.close("main"));
  EXPECT_TRUE(spin_until([&] { return !desktop.has_window("main") && !open_question(); }));
}

// A page's window.print() holds nothing: the program's print dialog shows over the
// window, not modal, while the page and the loop go on; a page that asks again gets
// the same dialog, and one in a window nobody sees gets none. The user's answer
// prints what they chose, and the dialog goes with its window.
TEST_F(GtkDesktopTest, APagesPrintShowsADialogThatHoldsNothingAndPrintsOnItsAnswer) {
  varnisk::testing::NestedLoopWatch nested;
  PageServer server({{"/print.html", "<title>printing</title><body>printed words"
                                     "<script>print(); document.title = 'after print'</script></body>"},
                     {"/quiet.html", "<title>quiet</title>"}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  desktop.set_window_event_handler([](const WindowEvent&) { return true; });
  WindowOptions hidden;
  hidden.label = "w1";
  hidden.url = server.origin() + "/quiet.html";
  hidden.visible = false;
  ASSERT_TRUE(desktop.create_window(hidden, {}));
  WindowOptions w;
  w.label = "main";
  w.url = server.origin() + "/print.html";
  ASSERT_TRUE(desktop.create_window(w, {}));

  ASSERT_TRUE(spin_until([] { return varnisk::testing::print_dialogs().size() == 1; }));
  GtkWindow* dialog = varnisk::testing::print_dialogs().front();
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(desktop.native_window("main")));
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  EXPECT_EQ(wait_for_value(desktop, "main", "document.title", "\"after print\""), "\"after print\"");
  // The page's print() returns only once the program has handled it.
  EXPECT_EQ(eval(desktop, "main", "print(); 'again'").value_or(""), "\"again\"");
  EXPECT_EQ(varnisk::testing::print_dialogs(), std::vector<GtkWindow*>{dialog});
  EXPECT_EQ(eval(desktop, "w1", "print(); 'hidden'").value_or(""), "\"hidden\"");
  EXPECT_EQ(varnisk::testing::print_dialogs(), std::vector<GtkWindow*>{dialog});

  // Printed to a file, as the user chose in the dialog.
  const auto pdf = temp_ / "printed.pdf";
  const char* to_file = g_dgettext("gtk30", "Print to File");  // the file printer, as GTK names it
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, to_file);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, ("file://" + pdf.string()).c_str());
  gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
  g_object_unref(settings);
  ASSERT_TRUE(spin_until([&] {
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog));
    return printer && std::string(gtk_printer_get_name(printer)) == to_file;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_TRUE(varnisk::testing::print_dialogs().empty());
  EXPECT_TRUE(spin_until([&] {
    const std::string printed = varnisk::testing::TempFolder::read(pdf);
    return printed.starts_with("%PDF") && printed.find("%%EOF", printed.size() > 8 ? printed.size() - 8 : 0) !=
                                              std::string::npos;
  }));

  (void)eval(desktop, "main", "print(); 1");
  ASSERT_EQ(varnisk::testing::print_dialogs().size(), 1u);
  ASSERT_TRUE(desktop.close("main"));
  EXPECT_TRUE(spin_until([&] { return !desktop.has_window("main") && varnisk::testing::print_dialogs().empty(); }));
  EXPECT_FALSE(nested.seen()) << "a main loop ran inside another";
}

// A print dialog goes with the page that asked: a fragment change keeps it, while the window's
// move to another page of the site, or to another site, closes it, so its Print never prints the
// page that came after; the new page's one print() shows a dialog of its own. A page that asks
// again and again while its dialog is open never takes the keyboard from the user's other window.
TEST_F(GtkDesktopTest, APrintDialogGoesWithItsPageAndAskingAgainTakesNothingFromTheUser) {
  PageServer site({{"/ask.html", "<title>asking</title><script>print()</script>"},
                   {"/next.html", "<title>next</title><script>print()</script>"}});
  PageServer other(std::map<std::string, std::string>{
      {"/again.html", "<title>0</title><script>let n = 0;"
                      "setInterval(() => { print(); document.title = String(++n) }, 500)</script>"}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  desktop.set_window_event_handler([](const WindowEvent&) { return true; });
  WindowOptions w;
  w.label = "main";
  w.url = site.origin() + "/ask.html";
  ASSERT_TRUE(desktop.create_window(w, {}));
  WebKitWebView* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(desktop.native_window("main"))));
  // The one dialog shown now, once the one before it (if any) has gone.
  struct Shown {
    GtkWindow* dialog = nullptr;
    bool gone = false;
  };
  const auto next_dialog = [&](const Shown* before) {
    auto shown = std::make_unique<Shown>();
    EXPECT_TRUE(spin_until([&] {
      const auto open = varnisk::testing::print_dialogs();
      if ((before && !before->gone) || open.size() != 1) return false;
      shown->dialog = open.front();
      return true;
    }));
    if (shown->dialog) {
      g_signal_connect(shown->dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                         static_cast<Shown*>(s)->gone = true;
                       }),
                       shown.get());
    }
    return shown;
  };

  const auto asked = next_dialog(nullptr);
  ASSERT_TRUE(asked->dialog);
  EXPECT_EQ(gtk_window_get_transient_for(asked->dialog), GTK_WINDOW(desktop.native_window("main")));
  EXPECT_EQ(eval(desktop, "main", "location.hash = 'part'; history.pushState(null, '', '?kept'); location.search")
                .value_or(""),
            "\"?kept\"");
  EXPECT_EQ(eval(desktop, "main", "document.title").value_or(""), "\"asking\"");
  EXPECT_FALSE(asked->gone) << "a fragment change closed the dialog";

  // Another page of the same site: the dialog goes, and the page's own print() shows one.
  (void)eval(desktop, "main", "location.href = '/next.html'; 1");
  const auto next = next_dialog(asked.get());
  ASSERT_TRUE(next->dialog);
  EXPECT_TRUE(asked->gone);
  EXPECT_EQ(wait_for_value(desktop, "main", "document.title", "\"next\""), "\"next\"");

  // Another site that asks every 500 ms, with the user at another window.
  (void)eval(desktop, "main", "location.href = '" + other.origin() + "/again.html'; 1");
  const auto again = next_dialog(next.get());
  ASSERT_TRUE(again->dialog);
  GtkWidget* user = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(user), 200, 100);
  gtk_widget_show(user);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(user); }));
  ASSERT_TRUE(varnisk::testing::x_focus(user));
  const auto asked_so_far = [&] {
    const char* title = webkit_web_view_get_title(view);
    return title ? std::atoi(title) : 0;
  };
  const int before = asked_so_far();
  int samples = 0, taken = 0;
  EXPECT_TRUE(spin_until([&] {
    ++samples;
    if (varnisk::testing::x_input_focus() != varnisk::testing::x_window_of(user)) ++taken;
    return asked_so_far() >= before + 2;
  }));
  EXPECT_EQ(taken, 0) << "the print dialog took the focus in " << taken << " of " << samples << " looks";
  EXPECT_EQ(varnisk::testing::print_dialogs(), std::vector<GtkWindow*>{again->dialog});
  EXPECT_FALSE(again->gone);

  ASSERT_TRUE(desktop.close("main"));
  EXPECT_TRUE(spin_until([&] { return !desktop.has_window("main") && again->gone; }));
  gtk_widget_destroy(user);
  varnisk::testing::x_focus_follows_pointer();
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
