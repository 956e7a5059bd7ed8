#pragma once
// The local view of a pair: one walk of its folder that records every file and folder
// (size and time from the listing, nothing opened), keyed by the NFC form of the path.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/containers/arena_map.h"
#include "sync/containers/path_table.h"
#include "core/result.h"
#include "sync/engine/ignore_list.h"
#include "sync/engine/local_fs.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

inline constexpr std::string_view kStateFolderName = ".varnisk-sync";
inline constexpr std::size_t kMaxLocalEntries = 200000;

// The identity of the item `stat` describes.
inline ItemIdentity identity_of(const FsStat& stat) noexcept {
  return ItemIdentity::of(stat.inode, stat.birth);
}

struct LocalEntry {
  // As on disk: a row of the tree's path table, the key's own row when the two are equal, as
  // they are for names already NFC (`LocalTree::disk_path` spells it).
  PathTable::Row disk = 0;
  // A size takes at most 63 bits (a file's size is a signed offset), so the folder mark
  // shares its word: an entry is 40 bytes, and a pass holds one for every local item.
  std::uint64_t size : 63 = 0;  // 0 for folders
  std::uint64_t dir : 1 = false;
  std::uint64_t mtime = 0;  // nanoseconds since 1970
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;
  ItemIdentity identity() const noexcept { return ItemIdentity{inode, birth}; }
  bool operator==(const LocalEntry&) const = default;
};
static_assert(sizeof(LocalEntry) == 40);

// The entries by key, their on-disk paths rows of the same table.
class LocalTree : public ArenaMap<LocalEntry> {
 public:
  using ArenaMap<LocalEntry>::ArenaMap;
  // The entry's path as on disk.
  std::string disk_path(const LocalEntry& entry) const { return table().text(entry.disk); }
  // An entry for the item at `disk_path`.
  LocalEntry entry(std::string_view disk_path, std::uint64_t size, bool dir, std::uint64_t mtime,
                   ItemIdentity identity = {}) const {
    return entry_at(table().intern(disk_path), size, dir, mtime, identity);
  }
  static LocalEntry entry_at(PathTable::Row disk, std::uint64_t size, bool dir, std::uint64_t mtime,
                             ItemIdentity identity) {
    LocalEntry out;
    out.disk = disk;
    out.size = size;
    out.dir = dir;
    out.mtime = mtime;
    out.inode = identity.inode;
    out.birth = identity.birth;
    return out;
  }
};

struct LocalScan {
  LocalTree tree;
  // Keys that more than one on-disk name normalises to; the comparison leaves each of them,
  // and everything under it, alone.
  std::vector<std::string> collisions;
};

// Walks the pair's folder with an explicit stack. Skipped: links, special files (sockets,
// FIFOs, devices), names that are not valid UTF-8, ignored names (an ignored folder is not
// entered) and the state folder at the top. The first I/O failure ends the walk; more than
// 200000 entries end it with "too-many". The tree's keys are rows of the base's path table,
// which it shares, so a path the base holds is held once.
Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list, const BaseEntries& base);
// The same with no base to share keys with.
Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list);

// The scan takes `entry` of the listing of `folder` (as on disk; "" is the root): not a link,
// special file, name that is not UTF-8, ignored name or the state folder. `item_path`
// receives the item's path as on disk.
bool scan_takes(const IgnoreList& ignore, std::string_view folder, const FsEntry& entry, std::string& item_path);

// "{folder}/.varnisk-sync/{name}" relative to the pair's root.
std::string sync_state_path(std::string_view name);

}  // namespace varnisk::sync
