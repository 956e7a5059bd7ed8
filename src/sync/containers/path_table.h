#pragma once
// Paths held once each, as their parent's row and their last name, for the path-keyed views
// of one task: a path costs its name's bytes and about 20 more, where its whole text would
// cost every name above it again. Any text is a path (its names are the pieces between "/",
// empty ones included), so every text comes back exactly as it went in. Rows are compared
// in the byte order of their texts without building them. Nothing is freed one by one: a
// row lives as long as the table.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/containers/key_store.h"

namespace varnisk::sync {

class PathTable {
 public:
  using Row = std::uint32_t;
  static constexpr Row kTop = 0xFFFFFFFF;  // the parent of a path without "/"

  PathTable() = default;
  PathTable(const PathTable&) = delete;
  PathTable& operator=(const PathTable&) = delete;

  // The row of `path`, added with the rows of its parents when absent.
  Row intern(std::string_view path);
  // The row of `name` under `parent` (kTop: at the top), added when absent: the row of the
  // parent's text, "/" and `name` (a name holding "/" stands for the names it joins).
  Row child(Row parent, std::string_view name);
  // The row of `path`, or none when it was never added.
  std::optional<Row> find(std::string_view path) const;

  Row parent(Row row) const noexcept { return rows_[row].parent; }
  std::string_view name(Row row) const noexcept { return names_.text(rows_[row].name); }
  std::size_t size() const noexcept { return rows_.size(); }

  // The row's whole text, added to `out`.
  void append_text(Row row, std::string& out) const;
  std::string text(Row row) const;
  // Byte order of the rows' texts (or of a row's text and `text`): below zero when the
  // first comes first.
  int compare(Row a, Row b) const noexcept;
  int compare(Row row, std::string_view text) const;

 private:
  struct Entry {
    Row parent;
    KeyStore::Handle name;
  };
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
  // A row's number of names is kept in a byte; a deeper row's is counted when asked.
  static constexpr std::uint8_t kDeepest = 0xFF;

  std::uint32_t depth(Row row) const noexcept {
    const std::uint8_t depth = depths_[row];
    return depth < kDeepest ? depth : counted_depth(row);
  }
  std::uint32_t counted_depth(Row row) const noexcept;
  std::optional<Row> find_child(Row parent, std::string_view name) const noexcept;
  std::size_t slot_of(Row parent, std::string_view name, std::uint64_t hash) const noexcept;
  void grow_index();

  std::vector<Entry> rows_;
  std::vector<std::uint8_t> depths_;  // per row, as `depth` reads it
  KeyStore names_;
  // Open addressing by (parent, name), a power of two in size and at most 7/8 full. A slot
  // holds its row in the low `row_bits_` bits (every row is below the slot count) and the
  // top bits of its hash above them, so most slots that are not the one asked for are passed
  // over without reading their rows or names.
  std::vector<std::uint32_t> index_;
  unsigned row_bits_ = 0;
};

// Paths added one after another, each taking the rows of the folders it shares with the path
// before it without a lookup: a sorted list of paths (a state file's keys) costs a lookup only
// for the names that change. The rows are the table's own (`PathTable::intern`'s).
class PathRunInterner {
 public:
  explicit PathRunInterner(PathTable& table) : table_(table) {}
  PathTable::Row intern(std::string_view path);

 private:
  struct Name {
    std::size_t end;  // where the name ends in `last_`
    PathTable::Row row;
  };
  PathTable& table_;
  std::string last_;
  std::vector<Name> names_;  // the rows of `last_`'s names, first to last
};

// A path as a map shows its key: a row of a table. It compares (with other keys and with
// texts) and prints as its text, and hands the text out only as a copy (`str`, `append_to`),
// since the table holds no whole text to point at.
class PathKey {
 public:
  PathKey(const PathTable* table, PathTable::Row row) noexcept : table_(table), row_(row) {}

  PathTable::Row row() const noexcept { return row_; }
  const PathTable* table() const noexcept { return table_; }
  std::string str() const { return table_->text(row_); }
  explicit operator std::string() const { return str(); }
  void append_to(std::string& out) const { table_->append_text(row_, out); }

  friend bool operator==(const PathKey& a, const PathKey& b) {
    return a.table_ == b.table_ ? a.row_ == b.row_ : a.str() == b.str();
  }
  friend std::strong_ordering operator<=>(const PathKey& a, const PathKey& b) {
    const int order = a.table_ == b.table_ ? a.table_->compare(a.row_, b.row_) : a.str().compare(b.str());
    return order <=> 0;
  }
  friend bool operator==(const PathKey& a, std::string_view b) { return a.table_->compare(a.row_, b) == 0; }
  friend std::strong_ordering operator<=>(const PathKey& a, std::string_view b) {
    return a.table_->compare(a.row_, b) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const PathKey& key) { return out << key.str(); }

 private:
  const PathTable* table_;
  PathTable::Row row_;
};

}  // namespace varnisk::sync
