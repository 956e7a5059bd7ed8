#pragma once
// An ordered map from texts to values whose keys and nodes live in the map's own
// `BlockArena`: an insertion copies its key there, an erased entry's bytes stay until the
// map goes, and building a map of many entries costs no allocation per entry. For the large
// path-keyed views of one task that are dropped as a whole.
#include <algorithm>
#include <map>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <utility>

#include "core/block_arena.h"

namespace varnisk::core {

template <typename Value>
class ArenaMap {
 public:
  using Map = std::pmr::map<std::string_view, Value, std::less<>>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;
  using key_type = std::string_view;
  using mapped_type = Value;

  ArenaMap() : parts_(std::make_unique<Parts>()) {}

  iterator begin() { return parts_->map.begin(); }
  iterator end() { return parts_->map.end(); }
  const_iterator begin() const { return parts_->map.begin(); }
  const_iterator end() const { return parts_->map.end(); }
  std::size_t size() const { return parts_->map.size(); }
  bool empty() const { return parts_->map.empty(); }
  iterator find(std::string_view key) { return parts_->map.find(key); }
  const_iterator find(std::string_view key) const { return parts_->map.find(key); }
  iterator lower_bound(std::string_view key) { return parts_->map.lower_bound(key); }
  const_iterator lower_bound(std::string_view key) const { return parts_->map.lower_bound(key); }
  bool contains(std::string_view key) const { return parts_->map.contains(key); }
  iterator erase(iterator at) { return parts_->map.erase(at); }
  // As std::map's: a key the map lacks is a programming error.
  Value& at(std::string_view key) { return parts_->map.at(key); }
  const Value& at(std::string_view key) const { return parts_->map.at(key); }
  Value& operator[](std::string_view key) { return try_emplace(key, Value{}).first->second; }

  // A new key goes in just before `hint` when that is its place.
  iterator emplace_hint(const_iterator hint, std::string_view key, Value value) {
    return parts_->map.emplace_hint(hint, keep(key), std::move(value));
  }
  // As emplace_hint for a key whose bytes outlive this map (another map's key): the key is
  // not copied.
  iterator emplace_hint_lasting(const_iterator hint, std::string_view lasting_key, Value value) {
    return parts_->map.emplace_hint(hint, lasting_key, std::move(value));
  }
  std::pair<iterator, bool> try_emplace(std::string_view key, Value value) {
    auto at = parts_->map.lower_bound(key);
    if (at != parts_->map.end() && at->first == key) return {at, false};
    return {emplace_hint(at, key, std::move(value)), true};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value) {
    auto [at, inserted] = try_emplace(key, value);
    if (!inserted) at->second = std::move(value);
    return {at, inserted};
  }

  // A map of the same entries in an arena of its own. Only for values that point into no
  // map's arena (the copy's keys are its own; views held in values are not followed).
  ArenaMap clone() const {
    ArenaMap copy;
    for (const auto& [key, value] : *this) copy.emplace_hint(copy.end(), key, value);
    return copy;
  }

  friend bool operator==(const ArenaMap& a, const ArenaMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

  // A copy of `text` that lives as long as the map.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    auto* bytes = static_cast<char*>(parts_->arena.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), bytes);
    return std::string_view(bytes, text.size());
  }

 private:
  struct Parts {
    BlockArena arena;
    Map map{&arena};
  };
  std::unique_ptr<Parts> parts_;  // moves with the map, so the map's arena stays in place
};

}  // namespace varnisk::core
