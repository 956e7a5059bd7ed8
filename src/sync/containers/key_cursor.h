#pragma once
// A cursor over an ordered path-keyed map, for keys asked in rising order: it moves forward
// one step per skipped key instead of a lookup per key. After a change to the map, reseek
// places it again.
#include <compare>
#include <string_view>
#include <utility>

#include "sync/containers/path_table.h"

namespace varnisk::sync {

template <typename Map>
class KeyCursor {
 public:
  explicit KeyCursor(Map& map) : map_(map), at_(map.begin()) {}
  // The value at `key` (a text or a `PathKey`), or null.
  template <typename Key>
  auto* at(const Key& key) {
    for (; at_ != map_.end(); ++at_) {
      const std::strong_ordering order = at_->first <=> key;
      if (order >= 0) return order == 0 ? &at_->second : nullptr;
    }
    return static_cast<decltype(&at_->second)>(nullptr);
  }
  Map& map() const { return map_; }
  void reseek(std::string_view key) { at_ = map_.lower_bound(key); }

 private:
  Map& map_;
  decltype(std::declval<Map&>().begin()) at_;
};

}  // namespace varnisk::sync
