/*
 * Carries requests from the event stream and the notifications to the windows, the tray and the
 * launcher. Methods that may run on any thread copy their arguments into a task for the main loop,
 * so this object must outlive the tasks it has posted. The quick-reply opening and the call
 * actions use the desktop directly and count on already being on the main thread. Answered calls
 * are kept in the shell's records: run_call_action adds them and forget_answered_call removes
 * them.
 */
#include "shell/event_shell.h"

#include "core/log.h"
#include "core/url.h"

namespace varnisk::shell {
namespace {

// The result carries its own quotes and escapes, so it serves both as an event payload and as a
// string literal inside a script: a"b becomes "a\"b".
std::string json_text(const std::string& text) { return core::Json(text).dump(); }

}  // namespace

// The query goes into the address unchanged, so it must arrive already encoded.
platform::WindowOptions quick_reply_window_options(const std::string& query, const std::string& title) {
  platform::WindowOptions options;
  options.label = kQuickReplyLabel;
  options.url = core::local_page_url("/reply.html?" + query);
  options.title = title;
  options.width = 380;
  options.height = 210;
  options.style.resizable = false;
  options.style.minimizable = false;
  options.style.maximizable = false;
  options.style.always_on_top = true;
  return options;
}

// The desktop keeps the answer current on the main thread, so a notice never waits for the main loop.
bool EventShell::main_window_in_front() { return p_.desktop.is_in_front(std::string(kMainLabel)); }

void EventShell::open_call_window(const CallInfo& info) {
  // The caller has moved on by the time the task runs, so a failure can only be logged.
  p_.loop.post([this, info] {
    if (auto opened = p_.call_windows.open_call_window(info); !opened) {
      core::log_warn("varnisk::notify", "arama penceresi açılamadı: " + opened.error());
    }
  });
}

void EventShell::close_incoming_call_window(const std::string& call_id) {
  // The label is "call-" and the id, the same form for each call. The window may have closed
  // before the task runs, hence the check inside it.
  p_.loop.post([this, label = "call-" + call_id] {
    if (p_.desktop.has_window(label)) (void)p_.desktop.close(label);
  });
}

void EventShell::forget_answered_call(const std::string& call_id) {
  p_.shell.records().answered_calls.with([&](auto& calls) { calls.erase(call_id); });
}

void EventShell::navigate_main_window(const std::string& path) {
  // Activations hand over site paths only; the shell checks them again.
  p_.shell.navigate_main_window(path);
}

Status EventShell::open_quick_reply_window(const std::string& query, const std::string& title) {
  const std::string label(kQuickReplyLabel);
  // There is one quick-reply window at a time: an open one holds the same label and is closed
  // before the new one is built.
  if (p_.desktop.has_window(label)) (void)p_.desktop.close(label);
  auto built = p_.desktop.create_window(quick_reply_window_options(query, title), {});
  if (!built) return fail(built.error());
  (void)p_.desktop.focus(label);
  return {};
}

void EventShell::close_quick_reply_window() {
  p_.loop.post([this] {
    const std::string label(kQuickReplyLabel);
    if (p_.desktop.has_window(label)) (void)p_.desktop.close(label);
  });
}

// Takes one of three ways: a live page of the effective server is told by script, a decline
// without such a page goes out through the session's client, and an answer without one loads the
// call's address in the main window. The id is checked first because it goes into a window label,
// a script and a path.
Status EventShell::run_call_action(const std::string& call_id, const std::string& action) {
  if (!notify::is_valid_call_id(call_id) || (action != "answer" && action != "answer-video" && action != "decline")) {
    return fail("invalid");
  }
  const std::string main(kMainLabel);
  const auto server = state::server_base_url(p_.state);
  const auto current = p_.desktop.has_window(main) ? p_.desktop.current_url(main) : Result<std::string>(fail("none"));
  // The script may run only in a ready web application of the effective server; a local page or
  // another origin in the main window takes the other ways.
  const bool target = current && server && p_.state.web_app_ready && core::is_same_origin(*server, *current);
  // Recorded before the page hears of the answer, so the call already counts as answered when the
  // page acts on it.
  if (action != "decline") p_.shell.records().answered_calls.with([&](auto& calls) { calls.insert(call_id); });
  if (target) {
    const std::string id = json_text(call_id), act = json_text(action);
    // Without the page's own handler the script loads the start page with the call in its query:
    // id c1 and "answer" give "/?call=c1&action=answer".
    const std::string script = "window.__varniskCallAction ? window.__varniskCallAction(" + id + ", " + act +
                               ") : window.location.assign('/?call=' + encodeURIComponent(" + id +
                               ") + '&action=' + encodeURIComponent(" + act + "))";
    // A script that fails ends the action here, with the incoming-call window still open.
    if (auto done = p_.desktop.evaluate_script(main, script); !done) return fail(done.error());
    if (action != "decline") p_.shell.show_main_window();
  } else if (action == "decline") {
    if (auto client = p_.session.session_port()) {
      // The request runs on a blocking thread with its own copies of the id and the client, so the
      // main thread does not wait for it.
      p_.runtime.spawn_blocking([call_id, client = *client] { notify::decline_call(call_id, client); });
    }
  } else {
    p_.shell.navigate_main_window("/?call=" + call_id + "&action=" + action);
  }
  close_incoming_call_window(call_id);
  return {};
}

void EventShell::update_tray_tooltip(const std::string& text) {
  p_.loop.post([this, text] {
    p_.tray.set_tooltip(text);
    const std::string main(kMainLabel);
    if (p_.desktop.has_window(main)) (void)p_.desktop.set_title(main, text);
  });
}

void EventShell::update_taskbar_overlay(std::uint32_t count) {
  // The launcher count is the taskbar overlay's Linux form.
  if (p_.launcher) p_.launcher->set_count(count);
  // The launcher count is set on the calling thread; the tray and the window wait for the main
  // loop. The brand icon is read when the task runs, so a change made in between is the one shown.
  p_.loop.post([this, count] {
    p_.tray.show_unread_mark(count);
    const std::string main(kMainLabel);
    // The organisation's logo, without the mark; without one the window shows the program's own icon again.
    if (window_icons_ && p_.desktop.has_window(main)) {
      (void)window_icons_->set_window_icon(main, p_.state.brand_icon.copy());
    }
  });
}

void EventShell::announce_state(state::ConnState value) {
  const std::string payload = json_text(std::string(state::conn_state_name(value)));
  p_.loop.post([this, payload] { p_.desktop.emit("varnisk://desktop-state", payload); });
}

void EventShell::relink_main_window() {
  p_.loop.post([this] {
    const std::string main(kMainLabel);
    if (p_.desktop.has_window(main)) {
      (void)p_.desktop.evaluate_script(main, "window.__varniskRelinkDesktop && window.__varniskRelinkDesktop()");
    }
  });
}

}  // namespace varnisk::shell
