#pragma once
// Window geometry remembered between starts in ".window-state.json" in the
// configuration folder: size, position, maximized, fullscreen, visible and
// decorations per window label. Small windows that open at a place of their
// own ("about", "quick-reply", "share-panel") are not remembered.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::platform {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr std::array<std::string_view, 3> kWindowsWithoutState = {"about", "quick-reply", "share-panel"};
inline constexpr std::size_t kWindowStateLimit = 64;  // other windows kept beside "main"

struct WindowGeometry {
  std::int32_t x = 0;  // the outer position, in the desktop's coordinates
  std::int32_t y = 0;
  std::int32_t width = 0;  // the inner size in logical pixels, when neither maximized nor fullscreen
  std::int32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
  bool operator==(const WindowGeometry&) const = default;
};

bool remembers_window_state(std::string_view label);

// Every well-formed entry of the file's text; a broken entry is skipped, a broken file gives none.
std::map<std::string, WindowGeometry> parse_window_states(std::string_view text);
std::string encode_window_states(const std::map<std::string, WindowGeometry>& states);

// The file and what is known of the windows in this run. Main thread only.
class WindowStateStore {
 public:
  // Reads the file once; a missing or broken file means nothing is remembered.
  explicit WindowStateStore(std::filesystem::path file);

  std::optional<WindowGeometry> saved(const std::string& label) const;
  void update(const std::string& label, const WindowGeometry& geometry);
  // Writes the file when something changed since the last write.
  Status save();

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowGeometry> states_;
  bool dirty_ = false;
};

}  // namespace varnisk::platform
