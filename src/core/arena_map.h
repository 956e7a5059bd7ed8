#pragma once
// An ordered map from texts to values for the large path-keyed views of one task: an
// insertion keeps its key in the map's `KeyStore` (an erased entry's key bytes stay until
// the store goes), and entries live in a `CompactTree` with the key's handle in the node's
// spare word, so an entry costs its value and 16 bytes, with no allocation of its own.
// Several maps may share one store, and one of them may then take another's key without a
// copy. Iterating shows map-like entries: `first` the key, `second` the value; values stay in
// place while other entries come and go.
#include <algorithm>
#include <type_traits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/key_store.h"
#include "core/compact_tree.h"

namespace varnisk::core {

template <typename Value>
class ArenaMap {
  struct KeyOf {
    const KeyStore* keys = nullptr;
    std::string_view operator()(const TreeNode<Value>& node) const noexcept { return keys->text(node.aux); }
  };
  using Tree = CompactTree<Value, KeyOf>;
  using Index = typename Tree::Index;

 public:
  using key_type = std::string_view;
  using mapped_type = Value;

  // Shows a node as {key, value}, the value const through a const node.
  struct Show {
    template <typename Node>
    auto operator()(const Tree& tree, Node& node) const noexcept {
      using Shown = std::conditional_t<std::is_const_v<Node>, const Value, Value>;
      return TreeEntry<std::string_view, Shown>{tree.key_of()(node), node.item};
    }
  };
  using iterator = TreeIterator<Tree*, Show>;
  using const_iterator = TreeIterator<const Tree*, Show>;

  ArenaMap() : ArenaMap(std::make_shared<KeyStore>()) {}
  // A map that keeps its keys in `keys`, which other maps may share.
  explicit ArenaMap(std::shared_ptr<KeyStore> keys) : parts_(std::make_unique<Parts>(std::move(keys))) {}
  const std::shared_ptr<KeyStore>& key_store() const { return parts_->keys; }
  // The handle of an entry's key in the store.
  KeyStore::Handle key_handle(const_iterator where) const { return tree().node(where.index()).aux; }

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
    return place(hint.index(), key, std::move(value));
  }
  // As emplace_hint for a key held in `store` (another map's): when that is this map's store
  // too, the key is not copied.
  iterator emplace_hint_shared(const_iterator hint, const KeyStore& store, KeyStore::Handle key, Value value) {
    const std::string_view text = store.text(key);
    const auto [at, there] = tree().position_for(hint.index(), text);
    if (there) return iter_at(at);
    return iter_at(add(at, &store == parts_->keys.get() ? key : parts_->keys->keep(text), std::move(value)));
  }
  std::pair<iterator, bool> try_emplace(std::string_view key, Value value) {
    const auto [at, there] = tree().position_for(Tree::kEnd, key);
    return {iter_at(there ? at : add(at, parts_->keys->keep(key), std::move(value))), !there};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value) {
    auto [where, inserted] = try_emplace(key, value);
    if (!inserted) where->second = std::move(value);
    return {where, inserted};
  }

  // A map of the same entries in a store of its own. Only for values that point into no
  // map's store (the copy's keys are its own; views held in values are not followed).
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
    return parts_->keys->text(parts_->keys->keep(text));
  }

 private:
  struct Parts {
    explicit Parts(std::shared_ptr<KeyStore> shared) : keys(std::move(shared)), tree(KeyOf{keys.get()}) {}
    std::shared_ptr<KeyStore> keys;
    Tree tree;
  };

  Tree& tree() { return parts_->tree; }
  const Tree& tree() const { return parts_->tree; }
  iterator iter_at(Index where) { return iterator(&tree(), where); }
  const_iterator iter_at(Index where) const { return const_iterator(&tree(), where); }
  Value& value_at(Index where) {
    if (where == Tree::kEnd) throw std::out_of_range("ArenaMap::at");
    return tree().node(where).item;
  }

  iterator place(Index hint, std::string_view key, Value&& value) {
    const auto [at, there] = tree().position_for(hint, key);
    return iter_at(there ? at : add(at, parts_->keys->keep(key), std::move(value)));
  }
  Index add(Index before, KeyStore::Handle key, Value&& value) {
    const Index added = tree().emplace_before(before, std::move(value));
    tree().node(added).aux = key;
    return added;
  }

  std::unique_ptr<Parts> parts_;  // moves with the map, so keys and entries stay in place
};

}  // namespace varnisk::core
