#pragma once
// An ordered map from paths to values for the large path-keyed views of one task: a key is a
// row of the map's `PathTable` (its parent's row and its last name), kept in the tree node's
// spare word, so an entry costs its value and 16 bytes, and a path costs its last name once
// however many maps hold it. Several maps may share one table; entries are ordered by the
// byte order of their keys' texts. Iterating shows map-like entries: `first` the key (a
// `PathKey`), `second` the value; values stay in place while other entries come and go. An
// erased entry's row stays until the table goes.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sync/containers/compact_tree.h"
#include "sync/containers/path_table.h"

namespace varnisk::sync {

template <typename Value>
class ArenaMap {
  struct KeyOf {
    const PathTable* table = nullptr;
    PathKey operator()(const TreeNode<Value>& node) const noexcept { return PathKey(table, node.aux); }
  };
  using Tree = CompactTree<Value, KeyOf>;
  using Index = typename Tree::Index;

 public:
  using key_type = PathKey;
  using mapped_type = Value;
  using Row = PathTable::Row;

  // Shows a node as {key, value}, the value const through a const node.
  struct Show {
    template <typename Node>
    auto operator()(const Tree& tree, Node& node) const noexcept {
      using Shown = std::conditional_t<std::is_const_v<Node>, const Value, Value>;
      return TreeEntry<PathKey, Shown>{tree.key_of()(node), node.item};
    }
  };
  using iterator = TreeIterator<Tree*, Show>;
  using const_iterator = TreeIterator<const Tree*, Show>;

  ArenaMap() : ArenaMap(std::make_shared<PathTable>()) {}
  // A map whose keys are rows of `table`, which other maps may share.
  explicit ArenaMap(std::shared_ptr<PathTable> table) : parts_(std::make_unique<Parts>(std::move(table))) {}
  const std::shared_ptr<PathTable>& path_table() const { return parts_->table; }
  // The table only grows, and maps that share it add to it, so a const map lends it too.
  PathTable& table() const { return *parts_->table; }
  // The row of an entry's key.
  Row key_row(const_iterator where) const { return tree().node(where.index()).aux; }

  iterator begin() { return iter_at(tree().first()); }
  iterator end() { return iter_at(Tree::kEnd); }
  const_iterator begin() const { return iter_at(tree().first()); }
  const_iterator end() const { return iter_at(Tree::kEnd); }
  std::size_t size() const { return tree().size(); }
  bool empty() const { return tree().empty(); }

  iterator find(std::string_view key) { return iter_at(index_of(key)); }
  const_iterator find(std::string_view key) const { return iter_at(index_of(key)); }
  iterator find(const PathKey& key) { return iter_at(index_of(key)); }
  const_iterator find(const PathKey& key) const { return iter_at(index_of(key)); }
  iterator lower_bound(std::string_view key) { return iter_at(tree().lower_bound(key)); }
  const_iterator lower_bound(std::string_view key) const { return iter_at(tree().lower_bound(key)); }
  bool contains(std::string_view key) const { return index_of(key) != Tree::kEnd; }
  bool contains(const PathKey& key) const { return index_of(key) != Tree::kEnd; }
  iterator erase(const_iterator where) { return iter_at(tree().erase(where.index())); }
  // As std::map's: a key the map lacks is a programming error.
  Value& at(std::string_view key) { return value_at(index_of(key)); }
  const Value& at(std::string_view key) const { return const_cast<ArenaMap*>(this)->value_at(index_of(key)); }
  Value& operator[](std::string_view key) { return try_emplace(key, Value{}).first->second; }

  // A new key goes in just before `hint` when that is its place; an existing key keeps its value.
  iterator emplace_hint(const_iterator hint, std::string_view key, Value value) {
    return emplace_hint_row(hint, table().intern(key), std::move(value));
  }
  // The same for a row of this map's table (as another map sharing the table holds it).
  iterator emplace_hint_row(const_iterator hint, Row row, Value value) {
    const auto [at, there] = tree().position_for(hint.index(), PathKey(&table(), row));
    return iter_at(there ? at : add(at, row, std::move(value)));
  }
  // A key past the last one goes in at the end without a search, as keys that come in order do.
  std::pair<iterator, bool> try_emplace(std::string_view key, Value value) {
    return try_emplace_row(table().intern(key), std::move(value));
  }
  std::pair<iterator, bool> try_emplace_row(Row row, Value value) {
    const auto [at, there] = tree().position_for(Tree::kEnd, PathKey(&table(), row));
    return {iter_at(there ? at : add(at, row, std::move(value))), !there};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value) {
    return insert_or_assign_row(table().intern(key), std::move(value));
  }
  std::pair<iterator, bool> insert_or_assign_row(Row row, Value value) {
    const auto [at, there] = tree().position_for(Tree::kEnd, PathKey(&table(), row));
    if (!there) return {iter_at(add(at, row, std::move(value))), true};
    tree().node(at).item = std::move(value);
    return {iter_at(at), false};
  }

  using Run = typename Tree::Run;
  // A run of entries added in rising key order to an empty map (`CompactTree::Run`): while it
  // lasts, entries go in by `append_row_in_run` alone.
  Run run() { return Run(tree()); }
  // Adds the entry after the last one when the run goes on and the key follows the last key;
  // else adds nothing (`value` stays), ends the run and answers false.
  bool append_row_in_run(Row row, Value& value) {
    const Index added = tree().append_in_run(PathKey(&table(), row), std::move(value));
    if (added == Tree::kEnd) return false;
    tree().node(added).aux = row;
    return true;
  }

  // A map of the same entries in a table of its own. Only for values that point into no
  // map's table (the copy's rows are its own; rows held in values are not followed).
  ArenaMap clone() const {
    ArenaMap copy;
    std::string text;
    for (const auto& [key, value] : *this) {
      text.clear();
      key.append_to(text);
      copy.emplace_hint(copy.end(), text, value);
    }
    return copy;
  }

  friend bool operator==(const ArenaMap& a, const ArenaMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.first == y.first && x.second == y.second;
    });
  }

  bool holds_shape() const { return tree().holds_shape(); }  // for tests

 private:
  struct Parts {
    explicit Parts(std::shared_ptr<PathTable> shared) : table(std::move(shared)), tree(KeyOf{table.get()}) {}
    std::shared_ptr<PathTable> table;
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
  // A text the table never held is in no map.
  Index index_of(std::string_view key) const {
    const auto row = table().find(key);
    return row ? tree().find(PathKey(&table(), *row)) : Tree::kEnd;
  }
  Index index_of(const PathKey& key) const {
    if (key.table() == &table()) return tree().find(key);
    return index_of(std::string_view(key.str()));
  }

  Index add(Index before, Row row, Value&& value) {
    const Index added = tree().emplace_before(before, std::move(value));
    tree().node(added).aux = row;
    return added;
  }

  std::unique_ptr<Parts> parts_;  // moves with the map, so keys and entries stay in place
};

}  // namespace varnisk::sync
