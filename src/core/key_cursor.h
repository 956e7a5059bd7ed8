#pragma once
// A cursor over an ordered map with text keys, for keys asked in rising order: it moves
// forward one step per skipped key instead of a lookup per key. After a change to the map,
// reseek places it again.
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
  // The map's own bytes of `key`, or an empty view when the map lacks it.
  std::string_view key_at(std::string_view key) { return at(key) ? std::string_view(at_->first) : std::string_view(); }
  void reseek(std::string_view key) { at_ = map_.lower_bound(key); }

 private:
  Map& map_;
  decltype(std::declval<Map&>().begin()) at_;
};

}  // namespace varnisk::core
