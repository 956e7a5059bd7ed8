/*
 * Pure checks and arithmetic with no shared state; only read_panel_position touches the disk. A
 * saved position makes a round trip: encode_panel_position gives its text, read_panel_position
 * checks its form, and panel_placement alone decides whether it still fits the displays. Input
 * that fails a check ends in a default, an empty optional, false or the error "invalid".
 */
#include "meetings/share_panel_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/atomic_file.h"
#include "core/text.h"
#include "state/state.h"

namespace varnisk::meetings {
namespace {

constexpr std::array<std::string_view, 8> kActions{"stop_share", "toggle_mic", "toggle_cam", "toggle_hand",
                                                   "react",      "open_chat",  "focus",      "leave"};
constexpr std::array<std::string_view, 6> kReactions{"\U0001F44D", "\u2764\uFE0F", "\U0001F44F",
                                                     "\U0001F602", "\U0001F62E",   "\U0001F389"};
// With a panel of 560 × 56 this lets 512 pixels hang off sideways but only 8 vertically.
constexpr double kOverlapNeeded = 48;
constexpr int kTopGap = 12;
constexpr platform::LogicalPoint kNoDisplayPlace{40, 40};
constexpr std::size_t kPositionFileLimit = 4096;

struct LogicalRect {
  double x, y, width, height;
};

LogicalRect logical(const platform::DisplayInfo& d) {
  // A zero, negative or NaN scale counts as 1, so the division holds; 3840 × 2160 at scale 2
  // becomes 1920 × 1080.
  const double s = d.scale > 0 ? d.scale : 1.0;
  return {d.x / s, d.y / s, d.width / s, d.height / s};
}

double overlap(double a_start, double a_length, double b_start, double b_length) {
  // Negative when the spans are apart: 0..10 and 15..25 give 10 - 15 = -5.
  return std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start);
}

int nearest(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

bool is_valid_share_state(const core::Json& payload) {
  if (!payload.is_object()) return false;
  const auto state = payload.find("state");
  if (state == payload.end() || !state->is_object()) return false;
  return core::dump_compact(payload).size() <= kPanelPayloadLimit;
}

platform::LogicalPoint panel_placement(std::optional<PanelPosition> saved,
                                       const std::vector<platform::DisplayInfo>& displays) {
  if (saved && std::isfinite(saved->x) && std::isfinite(saved->y)) {
    for (const auto& d : displays) {
      const LogicalRect r = logical(d);
      // One display must pass on both axes; parts on two displays are not added up. With a display
      // starting at x = 0, a saved x of -500 leaves 60 pixels and is kept, -520 leaves 40 and is
      // not.
      if (overlap(saved->x, kPanelWidth, r.x, r.width) >= kOverlapNeeded &&
          overlap(saved->y, kPanelHeight, r.y, r.height) >= kOverlapNeeded) {
        return {nearest(saved->x), nearest(saved->y)};
      }
    }
  }
  if (displays.empty()) return kNoDisplayPlace;
  const auto primary = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.primary; });
  const LogicalRect r = logical(primary != displays.end() ? *primary : displays.front());
  // On a 1920 wide display at the origin this gives (1920 - 560) / 2 = 680 and y = 12.
  return {nearest(r.x + (r.width - kPanelWidth) / 2), nearest(r.y + kTopGap)};
}

std::string panel_title(const core::Json& payload) {
  const core::Json::json_pointer pointer("/labels/title");
  if (payload.is_object() && payload.contains(pointer) && payload.at(pointer).is_string()) {
    return core::first_code_points(payload.at(pointer).get<std::string>(), kPanelTitleLimit);
  }
  return std::string(state::kDefaultBrandTitle);
}

PanelSize clamp_panel_size(double width, double height) {
  PanelSize size;
  // Finiteness is tested first because std::clamp would pass NaN through; infinity therefore gives
  // 560, not 720.
  size.width = std::isfinite(width) ? nearest(std::clamp(width, 180.0, 720.0)) : kPanelWidth;
  size.height = std::isfinite(height) ? nearest(std::clamp(height, 44.0, 280.0)) : kPanelHeight;
  return size;
}

Result<core::Json> panel_command(std::string_view action, const std::optional<std::string>& emoji) {
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) return fail("invalid");
  core::Json command = core::Json::object();
  command["type"] = std::string(action);
  if (action == "react") {
    // The match is exact, so the heart needs its U+FE0F. For other actions an emoji is ignored and
    // not reported.
    if (!emoji || std::find(kReactions.begin(), kReactions.end(), *emoji) == kReactions.end()) return fail("invalid");
    command["emoji"] = *emoji;
  }
  return command;
}

std::optional<PanelPosition> read_panel_position(const std::filesystem::path& file) {
  std::error_code error;
  // The size is checked before reading, so a huge file is never loaded; a missing file sets the
  // error and ends here too.
  if (std::filesystem::file_size(file, error) > kPositionFileLimit || error) return std::nullopt;
  auto text = core::read_whole_file(file);
  if (!text) return std::nullopt;
  auto json = core::parse_strict_json(*text);
  if (!json) return std::nullopt;
  // {"x": x, "y": y}, or the same two numbers as [x, y].
  if (json->is_array()) {
    if (json->size() != 2 || !(*json)[0].is_number() || !(*json)[1].is_number()) return std::nullopt;
    return PanelPosition{(*json)[0].get<double>(), (*json)[1].get<double>()};
  }
  if (!json->is_object()) return std::nullopt;
  const auto x = json->find("x");
  const auto y = json->find("y");
  if (x == json->end() || y == json->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return PanelPosition{x->get<double>(), y->get<double>()};
}

std::string encode_panel_position(const PanelPosition& position) {
  core::Json out = core::Json::object();
  out["x"] = position.x;
  out["y"] = position.y;
  return out.dump();
}

}  // namespace varnisk::meetings
