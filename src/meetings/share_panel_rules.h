#pragma once
// The share panel's pure rules: which payloads are accepted, where the panel
// goes, its title, its size limits, the commands it hands to its owner page
// and the saved position file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/window_placement.h"
#include "platform/window_style.h"

namespace varnisk::meetings {

inline constexpr std::string_view kPanelLabel = "share-panel";
inline constexpr std::string_view kPanelStateEvent = "varnisk://share-panel-state";
inline constexpr std::string_view kPanelPositionFile = "share-panel.json";
inline constexpr std::size_t kPanelPayloadLimit = 32768;
inline constexpr int kPanelWidth = 560;
inline constexpr int kPanelHeight = 56;
inline constexpr std::size_t kPanelTitleLimit = 80;

// The panel's top-left corner in logical pixels, as it was last seen.
struct PanelPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PanelPosition&) const = default;
};

// An object whose "state" is an object, at most 32768 bytes as compact JSON.
bool is_valid_share_state(const core::Json& payload);

// The saved position when the panel there still overlaps a display by 48 × 48
// logical pixels; otherwise centred at the top of the primary (else first)
// display, 12 pixels down; (40, 40) without displays.
platform::LogicalPoint panel_placement(std::optional<PanelPosition> saved,
                                       const std::vector<platform::DisplayInfo>& displays);

// "/labels/title" when it is a text (first 80 characters), else "Varnisk Hub".
std::string panel_title(const core::Json& payload);

// The width clamped to 180..720 and the height to 44..280 (not finite: 560 and 56).
struct PanelSize {
  int width = kPanelWidth;
  int height = kPanelHeight;
  bool operator==(const PanelSize&) const = default;
};
PanelSize clamp_panel_size(double width, double height);

// {"type": action} (with "emoji" for "react"); "invalid" for an action outside
// the eight or a reaction outside the six.
Result<core::Json> panel_command(std::string_view action, const std::optional<std::string>& emoji);

// share-panel.json: {"x": number, "y": number} (also read as [x, y]); none when
// missing or unreadable. It is written as the object.
std::optional<PanelPosition> read_panel_position(const std::filesystem::path& file);
std::string encode_panel_position(const PanelPosition& position);

}  // namespace varnisk::meetings
