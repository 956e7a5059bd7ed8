#pragma once
// A cursor over an ordered map with text keys, for keys asked in rising order: it moves
// forward one step per skipped key instead of a lookup per key. After a change to the map,
// reseek places it again.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace varnisk::core {

template <typename Map>
class KeyCursor {
 public:
  explicit KeyCursor(Map& map) : map_(map), at_(map.begin()) {}
  // The value at `key`, or null.
  auto* at(std::string_view key) {
    for (; at_ != map_.end(); ++at_) {
      const int order = std::string_view(at_->first).compare(key);
      if (order >= 0) return order == 0 ? &at_->second : nullptr;
    }
    return static_cast<decltype(&at_->second)>(nullptr);
  }
  // The handle of `key` in the map's key store, or none when the map lacks it.
  std::optional<std::uint32_t> key_handle_at(std::string_view key) {
    if (!at(key)) return std::nullopt;
    return map_.key_handle(at_);
  }
  Map& map() const { return map_; }
  void reseek(std::string_view key) { at_ = map_.lower_bound(key); }

 private:
  Map& map_;
  decltype(std::declval<Map&>().begin()) at_;
};

}  // namespace varnisk::core
