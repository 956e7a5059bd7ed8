/*
 * Notes service calls in plain members without locking, and parks a file chooser's callback until
 * answer supplies the paths.
 */
#include "platform/headless/headless_services.h"

namespace varnisk::platform::headless {

Status HeadlessAutostart::set_enabled(bool enabled) {
  // The attempt is noted before the failure check, so refused calls are in the list too, while the
  // state moves only on success.
  changes.push_back(enabled);
  if (failure) return fail(*failure);
  on = enabled;
  return {};
}

Result<bool> HeadlessAutostart::enabled() const {
  if (failure) return fail(*failure);
  return on;
}

Status HeadlessFileManager::reveal(const std::filesystem::path& path) {
  // Unlike set_enabled, a failed reveal leaves no entry.
  if (failure) return fail(*failure);
  revealed.push_back(path);
  return {};
}

Status HeadlessWindowIcons::set_window_icon(const std::string& label, const std::optional<core::RgbaImage>& icon) {
  window_icons[label] = icon;
  return {};
}

void HeadlessFileChooser::choose_files(const FileRequest& request,
                                       std::function<void(std::vector<std::string>)> chosen) {
  requests.push_back(request);
  open_.push_back(std::move(chosen));
}

bool HeadlessFileChooser::answer(std::vector<std::string> paths) {
  if (open_.empty()) return false;
  auto chosen = std::move(open_.front());
  // Removed before the call, so the callback may open a new chooser.
  open_.erase(open_.begin());
  if (chosen) chosen(std::move(paths));
  return true;
}

}  // namespace varnisk::platform::headless
