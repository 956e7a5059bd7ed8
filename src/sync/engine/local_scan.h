#pragma once
// The local view of a pair: one walk of its folder that records every file and folder
// (size and time from the listing, nothing opened), keyed by the NFC form of the path.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena_map.h"
#include "core/result.h"
#include "sync/engine/ignore_list.h"
#include "sync/engine/local_fs.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

inline constexpr std::string_view kStateFolderName = ".varnisk-sync";
inline constexpr std::size_t kMaxLocalEntries = 200000;

struct LocalEntry {
  // As on disk. In a tree's entry it lives in the tree's key store (as long as the tree), and
  // shares its key's bytes when the two are equal, as they are for names already NFC.
  std::string_view path;
  // A size takes at most 63 bits (a file's size is a signed offset), so the folder mark
  // shares its word: an entry is 32 bytes, and a pass holds one for every local item.
  std::uint64_t size : 63 = 0;  // 0 for folders
  std::uint64_t dir : 1 = false;
  std::uint64_t mtime = 0;  // nanoseconds since 1970
  bool operator==(const LocalEntry&) const = default;
};
static_assert(sizeof(LocalEntry) == 32);

// The entries by key. An insertion copies the key and the entry's path into the tree's key
// store, so the entry given may point at any text (a key already in that store, as the
// base's are when the tree shares the base's store, is not copied, and a path equal to the
// key shares its bytes).
class LocalTree : public core::ArenaMap<LocalEntry> {
 public:
  using core::ArenaMap<LocalEntry>::ArenaMap;
  iterator emplace_hint(const_iterator hint, std::string_view key, LocalEntry entry);
  iterator emplace_hint_shared(const_iterator hint, const core::KeyStore& store, core::KeyStore::Handle key,
                               LocalEntry entry);
  std::pair<iterator, bool> try_emplace(std::string_view key, LocalEntry entry);
  std::pair<iterator, bool> insert_or_assign(std::string_view key, LocalEntry entry);

 private:
  using Base = core::ArenaMap<LocalEntry>;
  // The entry with its path kept beside `kept_key` (the key as the tree holds it).
  LocalEntry kept(std::string_view kept_key, LocalEntry entry);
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
// 200000 entries end it with "too-many". A key the base holds shares the base key's bytes,
// so the scan's tree must not outlive `base` (nor a copy of the base replace it).
Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list, const BaseEntries& base);
// The same with no base to share keys with.
Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list);

// "{folder}/.varnisk-sync/{name}" relative to the pair's root.
std::string sync_state_path(std::string_view name);

}  // namespace varnisk::sync
