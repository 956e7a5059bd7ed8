/*
 * Keeps the geometry of windows by label and stores it as a JSON file. The constructor loads the
 * file through parse_window_states, update changes the map in memory and marks it dirty, and save
 * writes it out only when something changed. Loading and updating apply the same rules: labels
 * without remembered state are skipped, and the limit counts windows other than "main", so those
 * can never crowd it out.
 */
#include "platform/window_state.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_fields.h"

namespace varnisk::platform {
namespace {

constexpr std::uintmax_t kFileLimit = 256 * 1024;
constexpr std::int64_t kCoordinateLimit = 1'000'000;
constexpr std::int64_t kSizeLimit = 100'000;

// One wrong value rejects the whole entry, so a window never gets a half-read geometry.
std::optional<WindowGeometry> read_geometry(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  core::FieldReader reader(value);
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  WindowGeometry g;
  reader.i64("x", x);
  reader.i64("y", y);
  reader.i64("width", width);
  reader.i64("height", height);
  reader.boolean("maximized", g.maximized);
  reader.boolean("fullscreen", g.fullscreen);
  reader.boolean("visible", g.visible);
  reader.boolean("decorated", g.decorated);
  if (!reader.ok()) return std::nullopt;
  if (std::abs(x) > kCoordinateLimit || std::abs(y) > kCoordinateLimit) return std::nullopt;
  // A width of 1 or 100000 passes; 0 or 100001 drops the entry. Sizes within these bounds fit the
  // 32-bit fields.
  if (width < 1 || height < 1 || width > kSizeLimit || height > kSizeLimit) return std::nullopt;
  g.x = static_cast<std::int32_t>(x);
  g.y = static_cast<std::int32_t>(y);
  g.width = static_cast<std::int32_t>(width);
  g.height = static_cast<std::int32_t>(height);
  return g;
}

// count gives 0 or 1 for a map, so the subtraction cannot go below zero.
std::size_t others_than_main(const std::map<std::string, WindowGeometry>& states) {
  return states.size() - states.count("main");
}

}  // namespace

bool remembers_window_state(std::string_view label) {
  return std::find(kWindowsWithoutState.begin(), kWindowsWithoutState.end(), label) == kWindowsWithoutState.end();
}

std::map<std::string, WindowGeometry> parse_window_states(std::string_view text) {
  std::map<std::string, WindowGeometry> out;
  auto parsed = core::parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [label, value] : parsed->items()) {
    if (!remembers_window_state(label)) continue;
    // Skips rather than stops, because "main" may still come later in the object.
    if (label != "main" && others_than_main(out) >= kWindowStateLimit) continue;
    // An entry that fails its checks is left out and uses up no place under the limit.
    if (auto geometry = read_geometry(value)) out[label] = *geometry;
  }
  return out;
}

std::string encode_window_states(const std::map<std::string, WindowGeometry>& states) {
  core::Json out = core::Json::object();
  for (const auto& [label, g] : states) {
    out[label] = core::Json{{"x", g.x},
                            {"y", g.y},
                            {"width", g.width},
                            {"height", g.height},
                            {"maximized", g.maximized},
                            {"fullscreen", g.fullscreen},
                            {"visible", g.visible},
                            {"decorated", g.decorated}};
  }
  // With the replace handler, a label that is not valid UTF-8 is written with replacement
  // characters; the default handler would throw.
  return out.dump(2, ' ', false, core::Json::error_handler_t::replace) + "\n";
}

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  // The size is checked before the file is read into memory. A missing or oversized file leaves
  // the store empty, which is not an error.
  if (ec || size > kFileLimit) return;
  if (auto text = core::read_whole_file(file_)) states_ = parse_window_states(*text);
}

std::optional<WindowGeometry> WindowStateStore::saved(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::update(const std::string& label, const WindowGeometry& geometry) {
  if (!remembers_window_state(label)) return;
  auto it = states_.find(label);
  // An unchanged geometry does not mark the store dirty, which spares save a needless write.
  if (it != states_.end() && it->second == geometry) return;
  // A full file keeps what it has; "main" always has its place.
  if (it == states_.end() && label != "main" && others_than_main(states_) >= kWindowStateLimit) return;
  states_[label] = geometry;
  dirty_ = true;
}

Status WindowStateStore::save() {
  if (!dirty_) return {};
  auto written = core::write_file_atomic(file_, encode_window_states(states_), /*keep_backup=*/false);
  // After a failed write the store stays dirty, so the next save tries again.
  if (written) dirty_ = false;
  return written;
}

}  // namespace varnisk::platform
