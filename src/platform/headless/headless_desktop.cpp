#include "platform/headless/headless_desktop.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/url.h"

namespace varnisk::platform::headless {
namespace {

Status no_window(const std::string& label) { return fail("no window " + label); }

}  // namespace

HeadlessWindow* HeadlessDesktop::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessDesktop::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessDesktop::window(const std::string& label) const { return find(label); }

std::vector<std::string> HeadlessDesktop::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Status HeadlessDesktop::create_window(const WindowOptions& options, WindowHandlers handlers) {
  if (next_create_error_) {
    auto error = std::exchange(next_create_error_, std::nullopt);
    return fail(*error);
  }
  if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  HeadlessWindow w;
  w.options = options;
  w.handlers = std::move(handlers);
  w.url = options.url;
  w.title = options.title;
  w.visible = options.visible;
  w.focused = options.visible;
  windows_.emplace(options.label, std::move(w));
  created_.push_back(options.label);
  return {};
}

bool HeadlessDesktop::has_window(const std::string& label) const { return find(label) != nullptr; }

Status HeadlessDesktop::show(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->visible = true;
  return {};
}

Status HeadlessDesktop::hide(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->visible = false;
  w->focused = false;
  return {};
}

Status HeadlessDesktop::focus(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  for (auto& [l, other] : windows_) other.focused = false;
  w->focused = true;
  return {};
}

Status HeadlessDesktop::unminimize(const std::string& label) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->minimized = false;
  return {};
}

Status HeadlessDesktop::close(const std::string& label) {
  if (!find(label)) return no_window(label);
  user_close(label);
  return {};
}

Status HeadlessDesktop::destroy(const std::string& label) {
  if (!find(label)) return no_window(label);
  windows_.erase(label);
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

Status HeadlessDesktop::evaluate_script(const std::string& label, const std::string& script,
                                        std::function<void(Result<std::string>)> done) {
  auto* w = find(label);
  if (!w) return no_window(label);
  w->evaluated.push_back(script);
  if (done) done(std::string("null"));
  return {};
}

void HeadlessDesktop::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  events_.push_back({event, payload_json, target});
}

Status HeadlessDesktop::open_url(const std::string& url) {
  opened_urls_.push_back(url);
  return {};
}

void HeadlessDesktop::message(const MessageBox& box, std::function<void(bool)> answer) {
  messages_.push_back(box);
  if (answer) answer(false);
}

void HeadlessDesktop::choose_files(const FileChooser& request, std::function<void(std::vector<std::string>)> answer) {
  choosers_.push_back(request);
  chooser_answers_.push_back(std::move(answer));
}

bool HeadlessDesktop::answer_chooser(std::size_t index, std::vector<std::string> paths) {
  if (index >= chooser_answers_.size() || !chooser_answers_[index]) return false;
  auto answer = std::exchange(chooser_answers_[index], nullptr);
  answer(std::move(paths));
  return true;
}

bool HeadlessDesktop::drop_chooser(std::size_t index) {
  if (index >= chooser_answers_.size() || !chooser_answers_[index]) return false;
  chooser_answers_[index] = nullptr;
  return true;
}

Status HeadlessDesktop::register_shortcut(const std::string& accelerator) {
  if (auto parsed = accelerator_to_x11(accelerator); !parsed) return fail(parsed.error());
  if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) != shortcuts_.end()) return fail("taken");
  shortcuts_.push_back(accelerator);
  return {};
}

void HeadlessDesktop::unregister_shortcut(const std::string& accelerator) {
  std::erase(shortcuts_, accelerator);
}

bool HeadlessDesktop::user_navigate(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return false;
  if (w->handlers.navigation && !w->handlers.navigation(url, true)) return false;
  page_started(label, url);
  page_finished(label, url);
  return true;
}

void HeadlessDesktop::page_started(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return;
  w->url = url;
  auto handler = w->handlers.page_load;  // the handler may close the window
  if (handler) handler(url, PageLoad::Started);
}

void HeadlessDesktop::page_finished(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w) return;
  auto handler = w->handlers.page_load;
  if (handler) handler(url, PageLoad::Finished);
}

void HeadlessDesktop::request_new_window(const std::string& label, const std::string& url) {
  auto* w = find(label);
  if (!w || !w->handlers.new_window) return;
  auto handler = w->handlers.new_window;
  handler(url);
}

std::string HeadlessDesktop::start_download(const std::string& label, const std::string& source_url,
                                            const std::string& proposed_path) {
  auto* w = find(label);
  if (!w || !w->handlers.download_requested) return proposed_path;
  const auto target = w->handlers.download_requested(source_url, proposed_path);
  switch (target.kind) {
    case DownloadTarget::Kind::Path: return target.path;
    case DownloadTarget::Kind::Cancel: return "";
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

void HeadlessDesktop::fire(const WindowEvent& event, bool* allowed) {
  bool ok = true;
  if (event_handler_) ok = event_handler_(event);
  if (allowed) *allowed = ok;
}

void HeadlessDesktop::user_close(const std::string& label) {
  if (!find(label)) return;
  bool allowed = true;
  fire({WindowEventKind::CloseRequested, label}, &allowed);
  if (allowed && find(label)) {
    windows_.erase(label);
    fire({WindowEventKind::Destroyed, label});
  }
}

void HeadlessDesktop::user_move(const std::string& label, int x, int y, double scale) {
  if (!find(label)) return;
  fire({WindowEventKind::Moved, label, x, y, scale});
}

void HeadlessDesktop::press_shortcut(const std::string& accelerator, ShortcutState state) {
  if (shortcut_handler_) shortcut_handler_(accelerator, state);
}

std::optional<Result<std::string>> HeadlessDesktop::call_command(const std::string& label,
                                                                 const std::string& frame_url,
                                                                 const std::string& command,
                                                                 const std::string& args_json, bool top_frame) {
  if (!command_handler_) return std::nullopt;
  CommandCall call;
  call.label = label;
  call.frame_url = frame_url;
  if (auto origin = core::origin_of(frame_url)) call.origin = core::origin_text(*origin);
  call.top_frame = top_frame;
  call.command = command;
  call.args_json = args_json;
  auto answer = std::make_shared<std::optional<Result<std::string>>>();
  command_handler_(call, [answer](Result<std::string> reply) { *answer = std::move(reply); });
  return *answer;
}

}  // namespace varnisk::platform::headless
