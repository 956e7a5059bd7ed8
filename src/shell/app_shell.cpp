/*
 * Handlers bound to each app window by label turn its events into calls on the desktop, the
 * browser opener or the meeting windows. The verdict on an address comes from rule functions; the
 * code here gathers what they need and carries the verdict out. Work that must wait for the
 * engine's signal to return is posted to the main loop. The handlers share per-label records (last
 * app page, file windows, meeting windows), which are dropped when the window is destroyed.
 * `web_app_ready` decides whether the main page is steered by script or loaded anew.
 */
#include "shell/app_shell.h"

#include <nlohmann/json.hpp>

#include <boost/url/parse.hpp>

#include "core/log.h"
#include "core/url.h"
#include "shell/app_links.h"
#include "shell/download_names.h"
#include "shell/load_errors.h"
#include "shell/navigation_rules.h"
#include "state/policy.h"
#include "state/texts.h"

namespace varnisk::shell {
namespace {

using platform::PageLoad;
using platform::WindowEvent;
using platform::WindowEventKind;

constexpr std::string_view kApp = "varnisk::app";

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The grammar asks for a scheme and has no "#" part; "splash.html" has no scheme, so it gives
// false.
bool parses(const std::string& url) { return boost::urls::parse_absolute_uri(url).has_value(); }

}  // namespace

std::string main_start_page(const std::optional<std::string>& server) {
  return server ? "splash.html" : "index.html";
}

// Everything passed here is kept by reference, `dialogs` too, through the lambda given to
// `media_`, so all of it must outlive this object.
AppShell::AppShell(state::State& state, platform::Desktop& desktop, platform::Opener& opener,
                   platform::Dialogs& dialogs, notify::Notices& notices, MeetingWindows& meetings, platform::MainLoop& loop,
                   const state::RunningSession& session, const TrayIcon& tray)
    : state_(state),
      desktop_(desktop),
      opener_(opener),
      notices_(notices),
      meetings_(meetings),
      loop_(loop),
      session_(session),
      tray_(tray),
      media_(state.ui_language, [&dialogs](const platform::MessageBox& box, std::function<void(bool)> answer) {
        dialogs.message(box, std::move(answer));
      }) {}

// Asked for at each event instead of being stored, so a changed server counts from the next event
// on. Callers must handle the case of no server.
std::optional<std::string> AppShell::server() const { return state::server_base_url(state_); }

std::string AppShell::text(std::string_view key) const {
  return std::string(state::localized_text(state_.ui_language, key));
}

// The handlers hold `this` and their own copy of `label`: the shell must outlive its windows, and
// each event arrives under the label the window was built with.
Status AppShell::build_app_window(const std::string& label, const std::string& start, bool visible) {
  // A new main page: the web application is not there until it reports again.
  if (label == kMainLabel) state_.web_app_ready = false;
  platform::WindowOptions options;
  options.visible = visible;
  options.label = label;
  // A server address is used unchanged, while "splash.html" goes to the local page builder as
  // "/splash.html".
  options.url = parses(start) ? start : core::local_page_url("/" + start);
  options.title = state_.brand_title.copy();
  options.width = kAppWindowWidth;
  options.height = kAppWindowHeight;
  options.min_width = kAppWindowMinWidth;
  options.min_height = kAppWindowMinHeight;

  platform::WindowHandlers handlers;
  handlers.navigation = [this, label](const std::string& url, bool user_gesture) {
    return on_app_navigation(label, url, user_gesture);
  };
  handlers.frame_navigation = [this, label](const std::string& url) { return on_app_frame_navigation(label, url); };
  handlers.new_window = [this, label](const platform::NewWindowRequest& request) { on_app_new_window(label, request); };
  handlers.media_request = [this, label](const platform::MediaRequest& request, std::function<void(bool)> answer) {
    on_app_media_request(label, request, std::move(answer));
  };
  handlers.page_load = [this, label](const std::string& url, PageLoad kind) { on_app_page_load(label, url, kind); };
  handlers.page_load_failed = [this, label](const platform::PageLoadError& error) {
    return on_app_page_load_failed(label, error);
  };
  handlers.download_requested = [this](const std::string& source, const std::string& proposed) {
    return on_app_download_requested(source, proposed);
  };
  handlers.download_finished = [this](const std::string&, const std::optional<std::string>& path, bool ok) {
    on_app_download_finished(path, ok);
  };
  return desktop_.create_window(options, std::move(handlers));
}

Status AppShell::open_server_url_window(const std::string& path) {
  return open_server_path_window(path, kMaxPagePathBytes);
}

// The base and `path` are joined without a separator, so the slash between them must come from
// `path`. The joined text is parsed again as a whole before a window is built, and each refusal
// returns its reason without opening one.
Status AppShell::open_server_path_window(const std::string& path, std::size_t max_path_bytes) {
  if (!is_safe_relative_path(path, max_path_bytes)) return fail("invalid path");
  auto base = server();
  if (!base) return fail("no server");
  const std::string label = records_.next_window_label();
  const std::string target = *base + path;
  auto parsed = boost::urls::parse_absolute_uri(target);
  if (!parsed) return fail(parsed.error().message());
  return build_app_window(label, std::string(parsed->buffer()));
}

void AppShell::reopen_app_window(const std::string& url) {
  const std::string label = records_.next_window_label();
  // The label is recorded before the window is built because the page's start may be reported at
  // once. Unrecorded, on_app_page_load would take the file for one that replaced an app page and
  // open yet another window for it. When building fails the label is taken out again; for an
  // address that is no file the erase does nothing.
  if (is_server_file_url(url)) records_.file_windows.with([&](auto& labels) { labels.insert(label); });
  if (auto built = build_app_window(label, url); !built) {
    records_.file_windows.with([&](auto& labels) { labels.erase(label); });
    core::log_warn(kApp, "pencere açılamadı: " + built.error());
  }
}

Status AppShell::open_external_url(const std::string& url) { return opener_.open_url(url); }

bool AppShell::on_app_navigation(const std::string& label, const std::string& url, bool user_gesture) {
  // Comes before the decision, so even a navigation that is then cancelled ends the remote control
  // owned by this window.
  if (auto owner = meetings_.control_owner(); owner && *owner == label) meetings_.stop_remote_control("navigation");
  switch (decide_navigation(url, server())) {
    case Navigation::Load:
      return true;
    // Only a user's click opens the browser: a script of the page cannot.
    case Navigation::OpenExternal:
      if (user_gesture) (void)open_external_url(url);
      return false;
    case Navigation::RouteAppLink:
      if (user_gesture) route_app_link(url);
      return false;
    case Navigation::Cancel:
      return false;
  }
  return false;
}

// The frame is judged together with the address of the page around it, read at this moment; when
// that cannot be read, an empty one is passed.
bool AppShell::on_app_frame_navigation(const std::string& label, const std::string& url) {
  const auto top = desktop_.current_url(label);
  return frame_may_load(url, top ? *top : std::string());
}

void AppShell::on_app_media_request(const std::string& label, const platform::MediaRequest& request,
                                    std::function<void(bool)> answer) {
  media_.request(request, server(), label, std::move(answer));
}

void AppShell::on_app_new_window(const std::string& label, const platform::NewWindowRequest& popup) {
  const std::string& url = popup.url;
  PopupRequest request;
  request.url = url;
  request.server = server();
  request.user_gesture = popup.user_gesture;
  request.opener_origin = popup.opener_origin;
  request.requester_exists = desktop_.has_window(label);
  request.requester_in_meeting =
      records_.meeting_windows.with([&](const auto& labels) { return labels.contains(label); });
  // `requester_path` keeps its default when the window has no readable address.
  if (auto current = desktop_.current_url(label)) request.requester_path = url_path(*current);

  switch (decide_new_window(request)) {
    // `url` refers into `popup`, but capturing it by value copies the string, which the task needs
    // after this call has ended.
    case NewWindow::OpenAppWindow:
      // Not from inside the web view's own signal: the window opens afterwards.
      loop_.post([this, url] { reopen_app_window(url); });
      break;
    case NewWindow::NavigateInPlace:
      (void)desktop_.navigate(label, url);
      break;
    case NewWindow::OpenExternal:
      (void)open_external_url(url);
      break;
    case NewWindow::RouteAppLink:
      route_app_link(url);
      break;
    case NewWindow::Nothing:
      break;
  }
}

// A window showing /chat that starts to load a server file is put back: /chat was remembered when
// it finished, the start of the file finds it here, and the posted task returns the window to
// /chat and opens the file in a window of its own.
void AppShell::on_app_page_load(const std::string& label, const std::string& url, PageLoad kind) {
  const auto base = server();
  const bool same_origin = base && core::is_same_origin(*base, url);
  if (kind == PageLoad::Finished) {
    // File addresses are not remembered, or going back would lead to the file again.
    if (same_origin && !is_server_file_url(url)) {
      records_.last_app_urls.with([&](auto& urls) { urls[label] = url; });
    }
    return;
  }
  // Another page is starting under this label, so the meeting mark and the share panel of the page
  // before it end here.
  records_.meeting_windows.with([&](auto& labels) { labels.erase(label); });
  if (auto owner = meetings_.share_panel_owner(); owner && *owner == label) meetings_.close_share_panel();
  if (records_.file_windows.with([&](const auto& labels) { return labels.contains(label); })) return;
  if (!same_origin || !is_server_file_url(url)) return;
  // Copied now, so the task goes back to the page known when the file began to load, whatever is
  // recorded before it runs.
  const auto remembered = records_.last_app_urls.with([&](const auto& urls) -> std::optional<std::string> {
    auto it = urls.find(label);
    return it == urls.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  auto task = [this, label, url, remembered] { file_window_task(label, url, remembered); };
  loop_.post(std::move(task));
}

bool AppShell::on_app_page_load_failed(const std::string& label, const platform::PageLoadError& error) {
  core::log_warn(kApp, "sayfa yüklenemedi: " + address_for_log(error.url) + ": " + error.engine_error);
  const auto base = server();
  if (!base || !core::is_same_origin(*base, error.url)) return false;
  // The main window tries the server again as the splash page does; another window tries its own address.
  const bool main = label == kMainLabel;
  const std::string page = load_error_page(error.reason, main ? std::nullopt : std::optional<std::string>(error.url));
  // Cleared at once, not in the task: a link that comes in between then loads its full address
  // instead of calling into a page that failed.
  if (main) state_.web_app_ready = false;
  // Not from inside the engine's own signal: the page is loaded once it has returned.
  loop_.post([this, label, page] {
    if (desktop_.has_window(label)) (void)desktop_.navigate(label, core::local_page_url("/" + page));
  });
  return true;
}

// The way back is the remembered page, else the server's root; with neither, the window is left
// where it is. The file gets its own window in each case.
void AppShell::file_window_task(const std::string& label, const std::string& file_url,
                                const std::optional<std::string>& remembered) {
  std::optional<std::string> back = remembered;
  if (!back) {
    if (auto base = server(); base && parses(*base + "/")) back = *base + "/";
  }
  if (back) (void)desktop_.navigate(label, *back);
  reopen_app_window(file_url);
}

// Without a known Downloads folder the default target is returned; a folder that cannot be made or
// a name that cannot be reserved cancels the download.
platform::DownloadTarget AppShell::on_app_download_requested(const std::string& source_url,
                                                             const std::string& proposed) {
  const std::string name = download_file_name(proposed, source_url);
  const auto folder = desktop_.downloads_dir();
  if (!folder) return {};
  // A Downloads folder the desktop names but nobody made yet is made now.
  if (!ensure_download_folder(*folder)) return {platform::DownloadTarget::Kind::Cancel, {}};
  // Taking the name by creating the file keeps a file that appears meanwhile
  // from being overwritten; when no name is free the download is refused
  // rather than replacing one of the user's files.
  auto path = reserve_download_path(*folder, clean_download_name(name));
  if (!path) return {platform::DownloadTarget::Kind::Cancel, {}};
  return {platform::DownloadTarget::Kind::Path, *path};
}

void AppShell::on_app_download_finished(const std::optional<std::string>& path, bool ok) {
  const std::string title = text(ok ? "downloaded" : "download_failed");
  std::string body;
  // Only the last part of the path is shown: "/a/b/report.pdf" gives "report.pdf". Without a path
  // the body stays empty.
  if (path) {
    const auto slash = path->rfind('/');
    body = slash == std::string::npos ? *path : path->substr(slash + 1);
  }
  notices_.show("download", title, body);
}

// The window may be missing because the memory saver destroyed it; it is then built again from its
// start page.
void AppShell::show_main_window() {
  const std::string main(kMainLabel);
  if (desktop_.has_window(main)) {
    (void)desktop_.unminimize(main);
    (void)desktop_.show(main);
    (void)desktop_.focus(main);
    return;
  }
  (void)build_app_window(main, main_start_page(server()));
}

// Without a server the window is only brought up, and a refused path does nothing at all. A
// missing window is built directly at the target, skipping the start page.
void AppShell::navigate_main_window(const std::string& path, std::size_t max_path_bytes) {
  const std::string main(kMainLabel);
  const auto base = server();
  if (!base) {
    show_main_window();
    return;
  }
  if (!is_safe_relative_path(path, max_path_bytes)) return;
  const std::string target = *base + path;
  if (!desktop_.has_window(main)) {
    if (parses(target)) (void)build_app_window(main, target);
    return;
  }
  auto current = desktop_.current_url(main);
  // The script is used only when the server's page is showing and has reported itself; a local
  // page or one still loading gets a full navigation.
  if (current && core::is_same_origin(*base, *current) && state_.web_app_ready) {
    // For /chat?c=x this calls window.__varniskNavigate("/chat?c=x") if the page defines it, and
    // otherwise assigns the full address. Both values pass through json_string, so a quote in a
    // path cannot end the literal.
    const std::string script = "window.__varniskNavigate ? window.__varniskNavigate(" + json_string(path) +
                               ") : window.location.assign(" + json_string(target) + ")";
    (void)desktop_.evaluate_script(main, script);
  } else if (parses(target)) {
    (void)desktop_.navigate(main, target);
  }
  (void)desktop_.unminimize(main);
  (void)desktop_.show(main);
  (void)desktop_.focus(main);
}

Status AppShell::close_window(const std::string& label) { return desktop_.close(label); }

// Both branches pass the link limit of 5 * (4000 * 12 + 16) + 32 = 240112 bytes, since a filled
// compose form may exceed the limit for page paths.
void AppShell::route_app_link(const std::string& link) {
  const auto route = route_for_app_link(link);
  if (!route) return;
  // A window that cannot open is ignored like any refused link.
  if (route->new_window) {
    (void)open_server_path_window(route->path, kMaxAppLinkRouteBytes);
  } else {
    navigate_main_window(route->path, kMaxAppLinkRouteBytes);
  }
}

bool AppShell::on_window_event(const WindowEvent& event) {
  // Ctrl+Q in any of the program's windows ends it as the tray's Quit does.
  if (event.kind == WindowEventKind::QuitRequested) {
    loop_.quit(0);
    return true;
  }
  const bool share_panel = event.label == "share-panel";
  // Close requests of the panel are not passed on; they are simply allowed below.
  if (share_panel && event.kind != WindowEventKind::CloseRequested) meetings_.on_share_panel_event(event);
  switch (event.kind) {
    case WindowEventKind::Destroyed: {
      if (!share_panel) {
        // The panel goes with the window that owns it. The panel's own end is left out here, as it
        // was passed on above.
        if (auto owner = meetings_.share_panel_owner(); owner && *owner == event.label) meetings_.close_share_panel();
      }
      // "main" can be built again under the same label and must not inherit the records of the
      // destroyed window.
      records_.meeting_windows.with([&](auto& labels) { labels.erase(event.label); });
      records_.last_app_urls.with([&](auto& urls) { urls.erase(event.label); });
      records_.file_windows.with([&](auto& labels) { labels.erase(event.label); });
      return true;
    }
    case WindowEventKind::CloseRequested:
      // Returning false keeps the window alive; it is hidden instead.
      if (event.label == kMainLabel) {
        close_main_to_tray();
        return false;
      }
      if (event.label == "control-banner") meetings_.stop_remote_control("banner");
      return true;
    case WindowEventKind::Moved:
    case WindowEventKind::QuitRequested:
      return true;
  }
  return true;
}

void AppShell::close_main_to_tray() {
  const std::string main(kMainLabel);
  (void)desktop_.hide(main);
  // exchange returns the old value, so the notice appears at the first close of this run and not
  // again.
  if (!records_.close_notice_shown.exchange(true)) {
    // Without a tray to come back through, the notice says how to bring the window back.
    notices_.show("hint", text("still_running"),
                  text(tray_.shown_by_desktop() ? "still_running_body" : "still_running_no_tray"));
  }
  desktop_.emit("varnisk://hidden", "null");
  // A running timer is not cancelled when the window comes back. memory_saver_task therefore
  // checks the window anew after the 300 seconds.
  if (state::memory_saver_effective(state_) && session_.session_running()) {
    loop_.post_after(kMemorySaverDelay, [this] { memory_saver_task(); });
  }
}

// An address that cannot be read counts as busy, so in doubt the page is kept. The prefix test
// also matches longer paths such as /meet/abc.
bool AppShell::main_page_is_busy() {
  const std::string main(kMainLabel);
  if (!records_.answered_calls.with([](const auto& calls) { return calls.empty(); })) return true;
  if (records_.meeting_windows.with([&](const auto& labels) { return labels.contains(main); })) return true;
  auto current = desktop_.current_url(main);
  if (!current) return true;
  const auto path = url_path(*current).value_or("");
  return path.starts_with("/meet") || is_meeting_page_path(path);
}

// The state may have changed during the delay, so each condition is tested now. Unknown visibility
// counts as visible and keeps the page.
void AppShell::memory_saver_task() {
  const std::string main(kMainLabel);
  if (!desktop_.has_window(main) || main_page_is_busy()) return;
  auto visible = desktop_.is_visible(main);
  if (!visible || *visible) return;
  if (state_.conn_state.copy() != state::ConnState::connected) return;
  core::log_info(kApp, "bellek tasarrufu: web arayüzü boşaltıldı");
  // build_app_window clears this too, but only once the window is built again; until then no page
  // is there.
  state_.web_app_ready = false;
  (void)desktop_.destroy(main);
}

void AppShell::on_global_shortcut(const std::string& accelerator, platform::ShortcutState state) {
  if (state == platform::ShortcutState::Released) return;
  // Both shortcuts are compared in their X11 form, so two spellings of the same keys match. A stop
  // shortcut that does not convert never matches, and any other accelerator toggles the main
  // window.
  const auto pressed = platform::accelerator_to_x11(accelerator);
  const auto stop = platform::accelerator_to_x11(std::string(kControlStopShortcut));
  if (pressed && stop && *pressed == *stop) {
    meetings_.stop_remote_control("hotkey");
    return;
  }
  const std::string main(kMainLabel);
  if (desktop_.has_window(main)) {
    auto visible = desktop_.is_visible(main);
    auto focused = desktop_.is_focused(main);
    // Only a window that is both visible and focused is hidden; one behind others is brought
    // forward. This hide shows no notice and starts no memory saver timer.
    if (visible && *visible && focused && *focused) {
      (void)desktop_.hide(main);
      return;
    }
  }
  show_main_window();
}

}  // namespace varnisk::shell
