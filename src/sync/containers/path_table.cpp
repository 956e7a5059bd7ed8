#include "sync/containers/path_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace varnisk::sync {
namespace {

// Calls `each` with every name of `path` in turn (the pieces between "/"); false from it stops.
template <typename Each>
bool for_each_name(std::string_view path, Each&& each) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!each(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

int sign_of(int order) noexcept { return (order > 0) - (order < 0); }

std::uint64_t hash_of(PathTable::Row parent, std::string_view name) noexcept {
  return std::hash<std::string_view>{}(name) ^ (parent * std::uint64_t{0x9E3779B97F4A7C15});
}

}  // namespace

PathTable::Row PathTable::intern(std::string_view path) {
  Row row = kTop;
  for_each_name(path, [&](std::string_view name) {
    row = child(row, name);
    return true;
  });
  return row;
}

PathTable::Row PathRunInterner::intern(std::string_view path) {
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(std::min(path.size(), last_.size())),
                    last_.begin())
          .first -
      path.begin());
  // A name of the path before is this path's too when the texts agree up to its end and the
  // name ends there in this path as well.
  std::size_t kept = 0;
  for (; kept < names_.size(); ++kept) {
    const std::size_t end = names_[kept].end;
    if (end > common || (end < path.size() && path[end] != '/')) break;
  }
  names_.resize(kept);
  last_.assign(path);
  PathTable::Row row = kept ? names_.back().row : PathTable::kTop;
  const std::size_t start = kept ? names_.back().end + 1 : 0;
  if (start > path.size()) return row;  // the whole path was the path before's
  for_each_name(path.substr(start), [&](std::string_view name) {
    row = table_.child(row, name);
    names_.push_back({static_cast<std::size_t>(name.data() - path.data()) + name.size(), row});
    return true;
  });
  return row;
}

std::optional<PathTable::Row> PathTable::find(std::string_view path) const {
  Row row = kTop;
  const bool found = for_each_name(path, [&](std::string_view name) {
    const auto next = find_child(row, name);
    if (next) row = *next;
    return next.has_value();
  });
  if (!found) return std::nullopt;
  return row;
}

PathTable::Row PathTable::child(Row parent, std::string_view name) {
  if (name.find('/') != std::string_view::npos) {  // a name of several names: one row per name
    for_each_name(name, [&](std::string_view one) {
      parent = child(parent, one);
      return true;
    });
    return parent;
  }
  const std::uint64_t hash = hash_of(parent, name);
  std::size_t slot = index_.empty() ? 0 : slot_of(parent, name, hash);
  if (!index_.empty() && index_[slot] != kEmptySlot) return index_[slot] & ((std::uint64_t{1} << row_bits_) - 1);
  // The slot found is where the row goes, unless the index must grow first.
  if ((rows_.size() + 1) * 8 > index_.size() * 7) {
    grow_index();
    slot = slot_of(parent, name, hash);
  }
  const Row row = static_cast<Row>(rows_.size());
  // Below a row too deep for its byte, a row is too: nothing is counted here.
  const std::uint32_t depth = parent == kTop ? 1 : depths_[parent] + 1u;
  rows_.push_back({parent, names_.keep(name)});
  depths_.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(depth, kDeepest)));
  index_[slot] = static_cast<std::uint32_t>(hash >> 32 & ~((std::uint64_t{1} << row_bits_) - 1)) | row;
  return row;
}

std::optional<PathTable::Row> PathTable::find_child(Row parent, std::string_view name) const noexcept {
  if (index_.empty()) return std::nullopt;
  const std::uint32_t entry = index_[slot_of(parent, name, hash_of(parent, name))];
  if (entry == kEmptySlot) return std::nullopt;
  return entry & ((std::uint64_t{1} << row_bits_) - 1);
}

// The slot that holds (parent, name), or the empty one where it would go.
std::size_t PathTable::slot_of(Row parent, std::string_view name, std::uint64_t hash) const noexcept {
  const std::size_t mask = index_.size() - 1;
  const std::uint64_t row_mask = (std::uint64_t{1} << row_bits_) - 1;
  const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32 & ~row_mask);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == kEmptySlot) return slot;
    if ((entry & ~row_mask) != tag) continue;
    const Row row = static_cast<Row>(entry & row_mask);
    if (rows_[row].parent == parent && this->name(row) == name) return slot;
  }
}

// Rows stay below the slot count (the index grows before it is 7/8 full), so the low bits
// that number the slots hold any row.
void PathTable::grow_index() {
  index_.assign(std::max<std::size_t>(16, index_.size() * 2), kEmptySlot);
  row_bits_ = static_cast<unsigned>(std::countr_zero(index_.size()));
  const std::uint64_t row_mask = (std::uint64_t{1} << row_bits_) - 1;
  for (Row row = 0; row < rows_.size(); ++row) {
    const std::uint64_t hash = hash_of(rows_[row].parent, name(row));
    const std::size_t slot = slot_of(rows_[row].parent, name(row), hash);
    index_[slot] = static_cast<std::uint32_t>(hash >> 32 & ~row_mask) | row;
  }
}

std::uint32_t PathTable::counted_depth(Row row) const noexcept {
  std::uint32_t depth = 0;
  for (; row != kTop; row = rows_[row].parent) ++depth;
  return depth;
}

// Sized first, then filled from the last name back, so building a text allocates at most once.
void PathTable::append_text(Row row, std::string& out) const {
  if (row == kTop) return;
  std::size_t size = 0;
  for (Row at = row; at != kTop; at = rows_[at].parent) size += name(at).size() + 1;
  std::size_t end = out.size() + size - 1;  // no "/" before the first name
  out.resize(end);
  for (Row at = row; at != kTop; at = rows_[at].parent) {
    const std::string_view one = name(at);
    end -= one.size();
    if (!one.empty()) std::memcpy(out.data() + end, one.data(), one.size());
    if (rows_[at].parent != kTop) out[--end] = '/';
  }
}

std::string PathTable::text(Row row) const {
  std::string out;
  append_text(row, out);
  return out;
}

// The texts agree up to the names where the two rows' chains part: siblings `x` (on a's
// side) and `y` (on b's). After a name, a text goes on with "/" when its row lies below that
// name's row, and ends otherwise; names hold no "/".
int PathTable::compare(Row a, Row b) const noexcept {
  if (a == b) return 0;
  std::uint32_t depth_a = depth(a), depth_b = depth(b);
  Row x = a, y = b;
  for (; depth_a > depth_b; --depth_a) x = rows_[x].parent;
  for (; depth_b > depth_a; --depth_b) y = rows_[y].parent;
  if (x == y) return x == a ? -1 : 1;  // one is the other's parent folder: its text is a prefix
  while (rows_[x].parent != rows_[y].parent) {
    x = rows_[x].parent;
    y = rows_[y].parent;
  }
  const std::string_view name_x = name(x), name_y = name(y);
  const std::size_t common = std::min(name_x.size(), name_y.size());
  if (const int order = common == 0 ? 0 : std::memcmp(name_x.data(), name_y.data(), common); order != 0)
    return sign_of(order);
  // One name is a prefix of the other (they differ, as siblings do): compare what follows it.
  const auto after = [](std::string_view name, std::size_t at, bool goes_on) -> int {
    if (at < name.size()) return static_cast<unsigned char>(name[at]);
    return goes_on ? '/' : -1;
  };
  return sign_of(after(name_x, common, x != a) - after(name_y, common, y != b));
}

int PathTable::compare(Row row, std::string_view text) const {
  std::string own;
  append_text(row, own);
  return sign_of(own.compare(text));
}

}  // namespace varnisk::sync
