#pragma once
// An ordered map from texts to values for the large path-keyed views of one task: an
// insertion copies its key into the map's own `BlockArena` (an erased entry's key bytes stay
// until the map goes), and entries live in a `CompactTree`, so an entry costs its value and
// 24 bytes, with no allocation of its own. Iterating shows map-like entries: `first` the key,
// `second` the value; values stay in place while other entries come and go.
#include <algorithm>
#include <type_traits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/block_arena.h"
#include "core/compact_tree.h"

namespace varnisk::core {

template <typename Value>
class ArenaMap {
  struct Slot {
    const char* key;  // its length is the node's `aux`
    Value value;
  };
  struct KeyOf {
    std::string_view operator()(const TreeNode<Slot>& node) const noexcept {
      return std::string_view(node.item.key, node.aux);
    }
  };
  using Tree = CompactTree<Slot, KeyOf>;
  using Index = typename Tree::Index;

 public:
  using key_type = std::string_view;
  using mapped_type = Value;

  // Shows a node as {key, value}, the value const through a const node.
  struct Show {
    template <typename Node>
    auto operator()(Node& node) const noexcept {
      using Shown = std::conditional_t<std::is_const_v<Node>, const Value, Value>;
      return TreeEntry<std::string_view, Shown>{KeyOf{}(node), node.item.value};
    }
  };
  using iterator = TreeIterator<Tree*, Show>;
  using const_iterator = TreeIterator<const Tree*, Show>;

  ArenaMap() : parts_(std::make_unique<Parts>()) {}

  iterator begin() { return iter_at(tree().first()); }
  iterator end() { return iter_at(Tree::kEnd); }
  const_iterator begin() const { return iter_at(tree().first()); }
  const_iterator end() const { return iter_at(Tree::kEnd); }
  std::size_t size() const { return tree().size(); }
  bool empty() const { return tree().empty(); }
  iterator find(std::string_view key) { return iter_at(tree().find(key)); }
  const_iterator find(std::string_view key) const { return iter_at(tree().find(key)); }
  iterator lower_bound(std::string_view key) { return iter_at(tree().lower_bound(key)); }
  const_iterator lower_bound(std::string_view key) const { return iter_at(tree().lower_bound(key)); }
  bool contains(std::string_view key) const { return tree().find(key) != Tree::kEnd; }
  iterator erase(const_iterator where) { return iter_at(tree().erase(where.index())); }
  // As std::map's: a key the map lacks is a programming error.
  Value& at(std::string_view key) { return value_at(tree().find(key)); }
  const Value& at(std::string_view key) const { return const_cast<ArenaMap*>(this)->value_at(tree().find(key)); }
  Value& operator[](std::string_view key) { return try_emplace(key, Value{}).first->second; }

  // A new key goes in just before `hint` when that is its place; an existing key keeps its value.
  iterator emplace_hint(const_iterator hint, std::string_view key, Value value) {
    return place(hint.index(), key, std::move(value), false);
  }
  // As emplace_hint for a key whose bytes outlive this map (another map's key): the key is
  // not copied.
  iterator emplace_hint_lasting(const_iterator hint, std::string_view lasting_key, Value value) {
    return place(hint.index(), lasting_key, std::move(value), true);
  }
  std::pair<iterator, bool> try_emplace(std::string_view key, Value value) {
    const auto [at, there] = tree().position_for(Tree::kEnd, key);
    return {iter_at(there ? at : add(at, key, std::move(value), false)), !there};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value) {
    auto [where, inserted] = try_emplace(key, value);
    if (!inserted) where->second = std::move(value);
    return {where, inserted};
  }

  // A map of the same entries in an arena of its own. Only for values that point into no
  // map's arena (the copy's keys are its own; views held in values are not followed).
  ArenaMap clone() const {
    ArenaMap copy;
    for (const auto& [key, value] : *this) copy.emplace_hint(copy.end(), key, value);
    return copy;
  }

  friend bool operator==(const ArenaMap& a, const ArenaMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.first == y.first && x.second == y.second;
    });
  }

  bool holds_shape() const { return tree().holds_shape(); }  // for tests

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
    Tree tree;
  };

  Tree& tree() { return parts_->tree; }
  const Tree& tree() const { return parts_->tree; }
  iterator iter_at(Index where) { return iterator(&tree(), where); }
  const_iterator iter_at(Index where) const { return const_iterator(&tree(), where); }
  Value& value_at(Index where) {
    if (where == Tree::kEnd) throw std::out_of_range("ArenaMap::at");
    return tree().node(where).item.value;
  }

  iterator place(Index hint, std::string_view key, Value&& value, bool lasting) {
    const auto [at, there] = tree().position_for(hint, key);
    return iter_at(there ? at : add(at, key, std::move(value), lasting));
  }
  Index add(Index before, std::string_view key, Value&& value, bool lasting) {
    const std::string_view held = lasting ? key : keep(key);
    const Index added = tree().emplace_before(before, Slot{held.data(), std::move(value)});
    tree().node(added).aux = static_cast<std::uint32_t>(held.size());
    return added;
  }

  std::unique_ptr<Parts> parts_;  // moves with the map, so keys and entries stay in place
};

}  // namespace varnisk::core
