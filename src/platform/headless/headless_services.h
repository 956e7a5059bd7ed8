#pragma once
// Headless twins of the small desktop services: start at sign-in, idle time,
// the file manager, window icons and the file chooser. Each keeps what it was
// asked in memory; tests set its answers.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/file_chooser.h"
#include "platform/file_manager.h"
#include "platform/idle_time.h"
#include "platform/window_icons.h"

namespace varnisk::platform::headless {

class HeadlessAutostart final : public Autostart {
 public:
  Status set_enabled(bool enabled) override;
  Result<bool> enabled() const override;

  std::vector<bool> changes;          // every set_enabled, in order
  std::optional<std::string> failure;  // when set, every call fails with it
  bool on = false;
};

class HeadlessIdleTime final : public IdleTime {
 public:
  std::optional<std::uint64_t> idle_milliseconds() override { return idle; }
  std::optional<std::uint64_t> idle;  // none: the platform cannot tell
};

class HeadlessFileManager final : public FileManager {
 public:
  Status reveal(const std::filesystem::path& path) override;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::string> failure;
};

class HeadlessWindowIcons final : public WindowIcons {
 public:
  void set_default_icon(const core::RgbaImage& icon) override { default_icon = icon; }
  Status set_window_icon(const std::string& label, const std::optional<core::RgbaImage>& icon) override;
  std::optional<core::RgbaImage> default_icon;
  std::map<std::string, std::optional<core::RgbaImage>> window_icons;  // by label; none: back to the default
};

class HeadlessFileChooser final : public FileChooser {
 public:
  void choose_files(const FileRequest& request, std::function<void(std::vector<std::string>)> chosen) override;
  // The user answers the oldest open dialog; false when none is open.
  bool answer(std::vector<std::string> paths);
  std::vector<FileRequest> requests;

 private:
  std::vector<std::function<void(std::vector<std::string>)>> open_;
};

}  // namespace varnisk::platform::headless
