/*
 * Plays a desktop in memory: a map from label to window state, changed by the program's calls and
 * by simulated user actions, which both end in the same handlers. A navigation either asks for an
 * immediate answer or is held until its decision arrives, and then runs through the started and
 * finished load events. Handlers may close windows while they run, so code that goes on after one
 * looks the window up again by label. Changes to visibility, focus or the set of windows are
 * followed by a refresh of the front set, the one piece of state here kept under a mutex.
 */
#include "platform/headless/headless_desktop.h"

#include <algorithm>
#include <memory>

#include "core/url.h"

namespace varnisk::platform::headless {
namespace {

Status no_window(const std::string& label) { return fail("no window " + label); }

}  // namespace

// The pointer stays good while other windows come and go, since map nodes do not move, but it
// dangles once this window is erased. Look it up again after running a handler.
HeadlessWindow* HeadlessDesktop::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessDesktop::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessDesktop::window(const std::string& label) const { return find(label); }

// Labels come out in the map's sorted order, not in the order of creation: windows made as "b"
// then "a" give "a", "b". The creation order is kept in `created_`, which also keeps windows
// closed since.
std::vector<std::string> HeadlessDesktop::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Status HeadlessDesktop::create_window(const WindowOptions& options, WindowHandlers handlers) {
  if (next_create_error_) {
    // The exchange empties the stored error, so one creation fails and the next goes through the
    // usual checks.
    auto error = std::exchange(next_create_error_, std::nullopt);
    return fail(*error);
  }
  if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  // Refused before anything is stored, so a failed creation leaves no window and no entry in
  // `created_`.
  if (options.secure && options.secure->content_protection && !content_protection_) {
    return fail("content protection unavailable");
  }
  HeadlessWindow w;
  w.options = options;
  w.handlers = std::move(handlers);
  w.url = options.url;
  w.title = options.title;
  w.visible = options.visible;
  w.focused = options.visible;
  w.pages_language = pages_language_;
  // Read before the handlers move into the map with the window, because `w` is not to be used
  // after that.
  const bool held = static_cast<bool>(w.handlers.navigation_pending);
  if (held) w.url = "about:blank";  // the first page waits for its decision like any other
  windows_.emplace(options.label, std::move(w));
  note_front();
  created_.push_back(options.label);
  // Comes after the insertion because the navigation finds its window by label. The result is
  // ignored: creation succeeds even when the first page is refused or still waiting, and the
  // window then stays on about:blank.
  if (held) user_navigate(options.label, options.url);
  return {};
}

bool HeadlessDesktop::has_window(const std::string& label) const { return find(label) != nullptr; }

Status HeadlessDesktop::show(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->visible = true;
  note_front();
  return {};
}

// Hiding also drops the focus, and showing the window again does not bring it back: a hidden
// window needs both `show` and `focus` to be in front again.
Status HeadlessDesktop::hide(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->visible = false;
  w->focused = false;
  note_front();
  return {};
}

Status HeadlessDesktop::focus(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  // Clears the focus everywhere first, so after this call exactly one window has it.
  for (auto& [l, other] : windows_) other.focused = false;
  w->focused = true;
  note_front();
  return {};
}

Status HeadlessDesktop::unminimize(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->minimized = false;
  return {};
}

// Takes the same path as the user's close button, so the event handler can refuse. Success means
// that the window existed, not that it is gone.
Status HeadlessDesktop::close(const std::string& label) {
  if (!find(label)) return no_window(label);
  user_close(label);
  return {};
}

// Unlike `close`, asks nobody. The window is erased and the front set refreshed before the event
// goes out, so a handler that looks finds it already gone.
Status HeadlessDesktop::destroy(const std::string& label) {
  if (!find(label)) return no_window(label);
  windows_.erase(label);
  note_front();
  fire({WindowEventKind::Destroyed, label});
  return {};
}

Status HeadlessDesktop::set_title(const std::string& label, const std::string& title) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->title = title;
  return {};
}

Result<bool> HeadlessDesktop::is_visible(const std::string& label) const {
  const auto* w = find(label);
  if (!w) return fail("no window " + label);
  return w->visible;
}

Result<bool> HeadlessDesktop::is_focused(const std::string& label) const {
  const auto* w = find(label);
  if (!w) return fail("no window " + label);
  return w->focused;
}

// Reads the copied set under its lock rather than the window map, which has no lock of its own.
bool HeadlessDesktop::is_in_front(const std::string& label) const {
  std::lock_guard lock(front_mutex_);
  return in_front_.contains(label);
}

// Builds the new set before taking the lock, which is then held just for the swap. Both flags are
// needed: a focused window that is not visible is left out.
void HeadlessDesktop::note_front() {
  std::set<std::string> front;
  for (const auto& [label, w] : windows_) {
    if (w.visible && w.focused) front.insert(label);
  }
  std::lock_guard lock(front_mutex_);
  in_front_ = std::move(front);
}

Result<std::string> HeadlessDesktop::current_url(const std::string& label) const {
  const auto* w = find(label);
  if (!w || fail_current_url_) return fail("no url for " + label);
  return w->url;
}

Status HeadlessDesktop::navigate(const std::string& label, const std::string& url) {
  if (!find(label)) return no_window(label);
  user_navigate(label, url);
  return {};
}

Status HeadlessDesktop::show_cover_page(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return no_window(label);
  // Only a window created with secure options takes a cover, and only an internal address can be
  // one. The window's own `url` stays unchanged beneath it.
  if (!w->options.secure || !core::is_internal_url(url)) return fail("no cover page for " + label);
  w->cover = url;
  w->covers.push_back(url);
  return {};
}

Status HeadlessDesktop::hide_cover_page(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->cover.reset();
  return {};
}

Status HeadlessDesktop::evaluate_script(const std::string& label, const std::string& script,
                                        std::function<void(Result<std::string>)> done) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->evaluated.push_back(script);
  // The script is recorded but not run. The callback gets the JSON text null before this call
  // returns.
  if (done) done(std::string("null"));
  return {};
}

void HeadlessDesktop::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  events_.push_back({event, payload_json, target});
}

// With a pending handler the immediate one is not asked at all. False can therefore mean refused,
// no such window, or not decided yet.
bool HeadlessDesktop::user_navigate(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return false;
  if (w->handlers.navigation_pending) return hold_navigation(label, url, true);
  if (w->handlers.navigation && !w->handlers.navigation(url, true)) return false;
  page_started(label, url);
  page_finished(label, url);
  return true;
}

// The window must exist; callers check that first. The decision is shared with the callback
// because it may come after this function has returned. If the handler allows at once, the page
// loads inside the call and the result is true; if it answers later, the result is false although
// the page may still load.
bool HeadlessDesktop::hold_navigation(const std::string& label, const std::string& url, bool main_frame) {
  auto* w = find(label);
  auto decided = std::make_shared<std::optional<bool>>();
  w->waiting.push_back(url);
  auto handler = w->handlers.navigation_pending;
  handler(url, main_frame, main_frame, [this, label, url, main_frame, decided](bool allow) {
    if (decided->has_value()) return;  // decided once
    *decided = allow;
    // The window may have been closed while the decision was pending, so it is looked up afresh
    // and the answer is dropped if it is gone.
    auto* held = find(label);
    if (!held) return;
    if (auto it = std::find(held->waiting.begin(), held->waiting.end(), url); it != held->waiting.end()) {
      // Removes one entry only: with the same address held twice, the first decision leaves the
      // second still waiting.
      held->waiting.erase(it);
    }
    if (!allow) return;
    // A frame's document leaves the window's `url` alone and sends no page load events.
    if (!main_frame) {
      held->frames.push_back(url);
      return;
    }
    page_started(label, url);
    page_finished(label, url);
  });
  return decided->value_or(false);
}

void HeadlessDesktop::page_started(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return;
  w->url = url;
  // Closing the window destroys its stored handlers, so the copy keeps the running function alive.
  auto handler = w->handlers.page_load;  // the handler may close the window
  if (handler) handler(url, PageLoad::Started);
}

void HeadlessDesktop::page_finished(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return;
  auto handler = w->handlers.page_load;
  if (handler) handler(url, PageLoad::Finished);
}

bool HeadlessDesktop::page_failed(const std::string& label, const PageLoadError& error) {
  auto* w = find(label);
  if (!w) return false;
  auto handler = w->handlers.page_load_failed;
  return handler && handler(error);
}

void HeadlessDesktop::request_new_window(const std::string& label, const std::string& url, bool user_gesture,
                                         const std::string& opener_origin) {
  auto* w = find(label);
  if (!w || !w->handlers.new_window) return;
  auto handler = w->handlers.new_window;
  handler(NewWindowRequest{url, user_gesture, opener_origin});
}

bool HeadlessDesktop::frame_navigate(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return false;
  if (w->handlers.navigation_pending) return hold_navigation(label, url, false);
  // Without a handler the frame is let through. Nothing is added to `frames` on this path.
  return !w->handlers.frame_navigation || w->handlers.frame_navigation(url);
}

void HeadlessDesktop::request_media(const std::string& label, const MediaRequest& request,
                                    std::function<void(bool)> answer) {
  auto* w = find(label);
  if (!w || !w->handlers.media_request) {
    // Answered at once, so a caller waiting for the decision is not left hanging.
    answer(false);
    return;
  }
  auto handler = w->handlers.media_request;
  handler(request, std::move(answer));
}

std::string HeadlessDesktop::start_download(const std::string& label, const std::string& source_url,
                                            const std::string& proposed_path) {
  auto* w = find(label);
  if (!w || !w->handlers.download_requested) return proposed_path;
  const auto target = w->handlers.download_requested(source_url, proposed_path);
  switch (target.kind) {
    case DownloadTarget::Kind::Path: return target.path;
    case DownloadTarget::Kind::Cancel: return "";
    // Leaves the switch to return the proposed path, the same result as with no handler.
    case DownloadTarget::Kind::Proposed: break;
  }
  return proposed_path;
}

void HeadlessDesktop::finish_download(const std::string& label, const std::string& source_url,
                                      const std::optional<std::string>& path, bool ok) {
  auto* w = find(label);
  if (!w || !w->handlers.download_finished) return;
  auto handler = w->handlers.download_finished;
  handler(source_url, path, ok);
}

// With no event handler the answer is true, so a close request goes ahead by default.
void HeadlessDesktop::fire(const WindowEvent& event, bool* allowed) {
  bool ok = true;
  if (event_handler_) ok = event_handler_(event);
  if (allowed) *allowed = ok;
}

void HeadlessDesktop::user_close(const std::string& label) {
  if (!find(label)) return;
  bool allowed = true;
  fire({WindowEventKind::CloseRequested, label}, &allowed);
  // The handler may have destroyed the window itself while allowing the close; the second lookup
  // then avoids a second Destroyed event.
  if (allowed && find(label)) {
    windows_.erase(label);
    note_front();
    fire({WindowEventKind::Destroyed, label});
  }
}

void HeadlessDesktop::user_move(const std::string& label, int x, int y, double scale) {
  if (!find(label)) return;
  fire({WindowEventKind::Moved, label, x, y, scale});
}

void HeadlessDesktop::user_input(const std::string& label) {
  auto* w = find(label);
  if (w && w->handlers.user_input) w->handlers.user_input();
}

void HeadlessDesktop::start_command(const std::string& label, const std::string& frame_url, const std::string& command,
                                    const std::string& args_json, CommandReply reply, bool top_frame,
                                    bool ancestors_same_origin) {
  if (!command_handler_) return reply(fail("no command handler"));
  CommandCall call;
  call.label = label;
  call.frame_url = frame_url;
  // An address that yields no origin leaves `call.origin` at its default, and the command is still
  // delivered.
  if (auto origin = core::origin_of(frame_url)) call.origin = core::origin_text(*origin);
  call.top_frame = top_frame;
  // A top frame has no ancestors, so it counts as same-origin even when the argument says false.
  call.ancestors_same_origin = top_frame || ancestors_same_origin;
  call.command = command;
  call.args_json = args_json;
  command_handler_(call, std::move(reply));
}

std::optional<Result<std::string>> HeadlessDesktop::call_command(const std::string& label,
                                                                 const std::string& frame_url,
                                                                 const std::string& command,
                                                                 const std::string& args_json, bool top_frame,
                                                                 bool ancestors_same_origin) {
  if (!command_handler_) return std::nullopt;
  // Shared with the reply callback, which may run after this function has returned. The result is
  // empty if no reply came by then, and also when no command handler is set, where `start_command`
  // would reply with a failure.
  auto answer = std::make_shared<std::optional<Result<std::string>>>();
  start_command(label, frame_url, command, args_json, [answer](Result<std::string> reply) { *answer = std::move(reply); },
                top_frame, ancestors_same_origin);
  return *answer;
}

}  // namespace varnisk::platform::headless
