#pragma once
// The bookkeeping a pass shares between its steps: parents on disk, whether a local item
// changed since the base, moving and forgetting entries when folders move or go, and
// recording a file after a transfer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/containers/key_cursor.h"
#include "core/result.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/remote_view.h"
#include "sync/engine/sync_error.h"
#include "sync/engine/sync_paths.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// Size and time of a file as seen at one moment.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file system keeps modification times in ticks: FAT and exFAT (a USB stick, also through
// FUSE) in two seconds or whole seconds, a network folder as its server does, the others in a few
// milliseconds. An edit within the tick of the time recorded for a file keeps that time, and, when
// the size stays too, the whole record. The coarsest tick the program meets is two seconds.
inline constexpr std::uint64_t kCoarsestTimeTickNs = 2'000'000'000;

// Which recorded times vouch for a file's content, for the records a pass makes: a time at least a
// tick older than the pass's start (every content the pass knows it learnt after its start, so an
// edit since got a later tick), or one more than a tick past the clock, which the clock did not give
// (set by a tool or a camera's clock: an edit made now gets the current time). Any other record is
// marked for its content to be compared at the next pass (`Base::recheck`).
struct StampTrust {
  std::uint64_t start_ns = 0;  // the pass's start
  std::uint64_t now_ns = 0;    // the clock when the record is taken
  bool vouches(std::uint64_t mtime) const {
    return mtime + kCoarsestTimeTickNs <= start_ns || mtime > now_ns + kCoarsestTimeTickNs;
  }
};

// The on-disk form of the key's parent folder: its local entry's path when the tree holds
// it, else the parent key itself; empty at the top.
std::string local_parent_on_disk(std::string_view key, const LocalTree& local);

// How many bytes the deepest folder the scan saw at or below `key` (on disk at `disk`) lies below
// it: 0 for a file or a folder without folders. The files inside do not count: every call opens
// a file's folder and names the file from there, so a file may lie past a whole path's reach.
std::size_t depth_below(const LocalTree& local, std::string_view key, std::string_view disk);
// Whether an item at `path` whose deepest folder lies `below` bytes below it is still reached by a
// whole path (less than PATH_MAX bytes): else no path could open it, and every later scan would
// fail on it. No folder is made that deep here (`RootedFs::make_folders`).
bool is_within_reach(std::string_view path, std::size_t below);
// Whether the item the scan saw at `key` (on disk at `disk`) would lie out of reach at `target`:
// for a file, whether the folder it would lie in would. Every local rename that lengthens a path
// asks this first.
bool would_lie_too_deep(const LocalTree& local, std::string_view key, std::string_view disk,
                        std::string_view target);
// How many bytes the deepest folder inside the folder at `path` lies below it, as listed now.
Result<std::size_t, FsError> depth_on_disk(LocalFs& fs, const std::string& path);
// How far below the item at `disk` a rename that lengthens its path must keep within reach: for a
// folder, its deepest folder as it lies on disk now, since the rename takes along what the scan left
// out too (a folder the ignore list names, a name set aside as a collision); none for a file, which
// is reached through its folder wherever it lies. An error when the folder cannot be listed.
Result<std::optional<std::size_t>, FsError> reach_needed_below(LocalFs& fs, const std::string& disk, bool folder);

// Two folders: unchanged. Two files: unchanged when size and time equal the base's and vouch
// for its content (`Base::recheck` unset), else when the content hashes to the base's sha. A
// folder against a file: changed.
Result<bool, SyncError> is_local_entry_changed(LocalFs& fs, const LocalTree& local, const LocalEntry& entry,
                                               const Base& base, HashCache& hashes);
// Something strictly inside the folder is new or changed against its base.
Result<bool, SyncError> folder_has_local_changes(std::string_view key, const LocalTree& local,
                                                 const BaseEntries& entries, LocalFs& fs, HashCache& hashes);

void forget_base_subtree(BaseEntries& entries, std::string_view key);
// `path` or one of the folders above it is in `set`.
bool has_ancestor_in(const std::unordered_set<std::string>& set, std::string_view path);
// Removes every entry of a path-keyed view at or under `key`.
template <typename Map>
void erase_subtree(Map& map, std::string_view key) {
  std::string at_key;
  for (auto it = map.lower_bound(key); it != map.end();) {
    at_key = it->first.str();
    if (!at_key.starts_with(key)) break;
    if (path_is_same_or_under(at_key, key)) it = map.erase(it);
    else ++it;
  }
}

// Takes every entry at or under `from` out of a path-keyed view, each with its key moved to
// the same place under `to`; the caller puts them back (after adjusting them).
template <typename Map>
std::vector<std::pair<std::string, typename Map::mapped_type>> take_subtree_rebased(Map& map, std::string_view from,
                                                                                     std::string_view to) {
  std::vector<std::pair<std::string, typename Map::mapped_type>> moved;
  std::string at_key;
  for (auto it = map.lower_bound(from); it != map.end();) {
    at_key = it->first.str();
    if (!at_key.starts_with(from)) break;
    if (!path_is_same_or_under(at_key, from)) {
      ++it;
      continue;
    }
    moved.emplace_back(rebase_path(at_key, from, to), std::move(it->second));
    it = map.erase(it);
  }
  return moved;
}

// Every base entry at or under `from` moves to the same place under `to`.
void rekey_entries(BaseEntries& entries, std::string_view from, std::string_view to);
// The same for the local tree; on-disk paths under `old_disk` move under `new_disk`.
void rekey_local_tree(LocalTree& local, std::string_view old_key, std::string_view new_key,
                      std::string_view old_disk, std::string_view new_disk);

// Records `key` as a synchronised file: size and time read from disk now. When the file
// changed since `seen` (the stamp observed before its content was hashed), the earlier stamp
// is recorded instead, so the next pass looks at the content again rather than trusting a
// hash of older bytes. A time that `trust` does not take as vouching for the content marks the
// record `recheck`. Nothing is recorded when the file cannot be read.
void record_synced_file(BaseEntries& entries, LocalFs& fs, std::string_view key, NodeId id, Sha256Text sha,
                        std::string_view on_disk, std::optional<FileStamp> seen, const StampTrust& trust);
// The entry `record_synced_file` would write; none when the file cannot be read.
std::optional<Base> synced_file_base(LocalFs& fs, NodeId id, Sha256Text sha, std::string_view on_disk,
                                     std::optional<FileStamp> seen, const StampTrust& trust);

// The first `limit` base keys (in order) that the local tree lacks and the remote view holds;
// keys for which `skip` holds are passed over.
std::vector<std::string> collect_missing_local(const BaseEntries& entries, const LocalTree& local,
                                               const RemoteView& remote, std::size_t limit,
                                               const std::function<bool(std::string_view)>& skip = {});
// The same for the base keys that the local tree holds and the remote view lacks: the local
// trash moves a pass would make.
std::vector<std::string> collect_missing_remote(const BaseEntries& entries, const LocalTree& local,
                                                const RemoteView& remote, std::size_t limit,
                                                const std::function<bool(std::string_view)>& skip = {});
bool is_new_local_path(std::string_view key, const BaseEntries& entries, const RemoteView& remote);
bool is_child_of(const RNode& node, std::string_view id);

FileStamp stamp_of(const LocalEntry& entry);

// Calls visit(key, value) for each entry of `map` whose key `other` lacks. Both are walked
// once in key order, so a large tree costs no lookup per entry.
template <typename Map, typename Other, typename Visit>
void for_each_key_missing_in(const Map& map, const Other& other, Visit&& visit) {
  auto at = other.begin();
  for (const auto& [key, value] : map) {
    while (at != other.end() && at->first < key) ++at;
    if (at != other.end() && at->first == key) continue;
    visit(key.str(), value);
  }
}

}  // namespace varnisk::sync
