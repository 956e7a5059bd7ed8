/*
 * Answers the pass's questions about paths and moves entries from one path to another, over the
 * local tree, the remote view and the base. Entries are looked up by key, while a local entry
 * carries its own path on disk, which is the one measured and opened. `record_synced_file` stores
 * the size, time and hash that `is_local_entry_changed` later compares with. Walks over a subtree
 * start at `lower_bound` and end at the first key without the prefix, so they need keys in sorted
 * order.
 */
#include "sync/engine/path_ops.h"

#include <algorithm>
#include <climits>

#include "sync/engine/sync_paths.h"

namespace varnisk::sync {

FileStamp stamp_of(const LocalEntry& entry) { return {entry.size, entry.mtime}; }

// The parent's spelling on disk can differ from its key, so the tree's entry is preferred; the key
// stands in when the tree has no such folder. An item at the root gives an empty path.
std::string local_parent_on_disk(std::string_view key, const LocalTree& local) {
  const std::string_view parent = path_parent(key);
  if (parent.empty()) return {};
  if (auto found = local.find(parent); found != local.end()) return local.disk_path(found->second);
  return std::string(parent);
}

// How many bytes the deepest folder under `key` adds to `disk`: with `disk` "a" and a deepest
// folder "a/bc/d" it is 6 - 1 = 5. Starting from `disk.size()` keeps the subtraction from going
// below zero.
std::size_t depth_below(const LocalTree& local, std::string_view key, std::string_view disk) {
  std::size_t longest = disk.size();
  for (auto it = local.lower_bound(key); it != local.end(); ++it) {
    const std::string below = it->first.str();
    if (!below.starts_with(key)) break;
    // A sibling such as "a-b" shares the prefix of "a" and sorts before "a/b", so it is passed
    // over without ending the walk.
    if (below != key && !path_is_under(below, key)) continue;
    if (below != key && !it->second.dir) continue;  // a file is reached through its folder
    longest = std::max(longest, local.disk_path(it->second).size());
  }
  return longest - disk.size();
}

// Strictly below, because PATH_MAX counts the terminating null: at 4096, a path of 4000 bytes may
// have 95 more below it, not 96.
bool is_within_reach(std::string_view path, std::size_t below) { return path.size() + below < PATH_MAX; }

bool would_lie_too_deep(const LocalTree& local, std::string_view key, std::string_view disk,
                        std::string_view target) {
  // A file is reached through its folder: only the folder it goes into must be within reach.
  if (auto item = local.find(key); item != local.end() && !item->second.dir)
    return !is_within_reach(path_parent(target), 0);
  return !is_within_reach(target, depth_below(local, key, disk));
}

// The same measure as `depth_below`, taken from the disk instead of the scanned tree. One folder
// that cannot be listed fails the whole call, since the depth would be unknown.
Result<std::size_t, FsError> depth_on_disk(LocalFs& fs, const std::string& path) {
  std::size_t longest = path.size();
  std::vector<std::string> folders{path};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    auto items = fs.list(folder);
    if (!items) return fail(items.error());
    for (const auto& item : items.value()) {
      if (item.stat.kind != FsKind::Folder) continue;  // a file is reached through its folder
      std::string item_path = join_relative(folder, item.name);
      longest = std::max(longest, item_path.size());
      folders.push_back(std::move(item_path));
    }
  }
  return longest - path.size();
}

// None for a file, which has no folders below it to keep in reach; a folder without subfolders
// gives 0 instead.
Result<std::optional<std::size_t>, FsError> reach_needed_below(LocalFs& fs, const std::string& disk, bool folder) {
  if (!folder) return std::optional<std::size_t>{};
  auto depth = depth_on_disk(fs, disk);
  if (!depth) return fail(depth.error());
  return std::optional<std::size_t>{depth.value()};
}

Result<bool, SyncError> is_local_entry_changed(LocalFs& fs, const LocalTree& local, const LocalEntry& entry,
                                               const Base& base, HashCache& hashes) {
  if (entry.dir != base.dir) return true;
  if (entry.dir) return false;
  // Equal size and time spare the hashing, unless the base is marked `recheck` or has a negative
  // time, which the cast would turn into a huge one.
  if (!base.recheck && base.mtime >= 0 && entry.size == base.size && entry.mtime == static_cast<std::uint64_t>(base.mtime))
    return false;
  auto hash = local_file_sha256(fs, local.disk_path(entry), hashes);
  if (!hash) return fail(hash.error());
  // A file that was only touched, with the same bytes, counts as unchanged.
  return hash.value() != base.sha;
}

// Looks only at items the local tree holds below `key`, not at `key` itself: one without a base
// entry is a change, but a base item gone locally is not noticed here.
Result<bool, SyncError> folder_has_local_changes(std::string_view key, const LocalTree& local,
                                                 const BaseEntries& entries, LocalFs& fs, HashCache& hashes) {
  for (auto it = local.lower_bound(key); it != local.end(); ++it) {
    const std::string at_key = it->first.str();
    if (!at_key.starts_with(key)) break;
    if (!path_is_under(at_key, key)) continue;
    auto base = entries.find(it->first);
    if (base == entries.end()) return true;
    auto changed = is_local_entry_changed(fs, local, it->second, base->second, hashes);
    if (!changed) return fail(changed.error());
    if (changed.value()) return true;
  }
  return false;
}

void forget_base_subtree(BaseEntries& entries, std::string_view key) { erase_subtree(entries, key); }

// Tests the path itself first, then each parent: "a/b/c", "a/b", "a".
bool has_ancestor_in(const std::unordered_set<std::string>& set, std::string_view path) {
  if (set.empty()) return false;
  for (std::size_t at = path.size();;) {
    if (set.contains(std::string(path.substr(0, at)))) return true;
    at = path.rfind('/', at - 1);
    if (at == std::string_view::npos || at == 0) return false;
  }
}

// An entry already at a destination key is replaced by the one moved there.
void rekey_entries(BaseEntries& entries, std::string_view from, std::string_view to) {
  for (auto& [key, base] : take_subtree_rebased(entries, from, to)) entries.insert_or_assign(std::move(key), std::move(base));
}

void rekey_local_tree(LocalTree& local, std::string_view old_key, std::string_view new_key,
                      std::string_view old_disk, std::string_view new_disk) {
  for (auto& [key, entry] : take_subtree_rebased(local, old_key, new_key)) {
    const std::string disk = local.disk_path(entry);
    // Keys and disk paths are rebased separately, each with its own pair of prefixes, as their
    // spellings may differ.
    if (disk.starts_with(old_disk)) entry.disk = local.table().intern(rebase_path(disk, old_disk, new_disk));
    local.insert_or_assign(key, entry);
  }
}

std::optional<Base> synced_file_base(LocalFs& fs, NodeId id, Sha256Text sha, std::string_view on_disk,
                                     std::optional<FileStamp> seen, const StampTrust& trust) {
  auto now = fs.stat(on_disk);
  if (!now || now->kind != FsKind::File) return std::nullopt;
  FileStamp stamp{now->size, now->mtime};
  // The file changed after `seen` was taken, so `sha` may not describe it now. Keeping the older
  // stamp makes the next comparison miss and hash the file, instead of taking the new bytes as
  // synced.
  if (seen && !(*seen == stamp)) stamp = *seen;
  Base base{std::move(id), false, std::move(sha), stamp.size, static_cast<std::int64_t>(stamp.mtime),
            identity_of(*now)};
  base.recheck = !trust.vouches(stamp.mtime);
  return base;
}

// If the path no longer holds a file, nothing is recorded and an existing entry stays as it was.
void record_synced_file(BaseEntries& entries, LocalFs& fs, std::string_view key, NodeId id, Sha256Text sha,
                        std::string_view on_disk, std::optional<FileStamp> seen, const StampTrust& trust) {
  if (auto base = synced_file_base(fs, std::move(id), std::move(sha), on_disk, seen, trust))
    entries.insert_or_assign(std::string(key), std::move(*base));
}

namespace {

// The first `limit` base keys (in order) for which `wanted` holds and `skip` does not.
template <typename Wanted>
std::vector<std::string> collect_base_keys(const BaseEntries& entries, std::size_t limit, Wanted&& wanted,
                                           const std::function<bool(std::string_view)>& skip) {
  std::vector<std::string> out;
  for (const auto& [key, base] : entries) {
    if (out.size() >= limit) break;
    // `skip` may be empty, and calling an empty `std::function` throws.
    if (wanted(key) && !(skip && skip(key.str()))) out.push_back(key.str());
  }
  return out;
}

}  // namespace

// Agreed items now gone locally but still on the drive; those gone from both sides are not listed.
std::vector<std::string> collect_missing_local(const BaseEntries& entries, const LocalTree& local,
                                               const RemoteView& remote, std::size_t limit,
                                               const std::function<bool(std::string_view)>& skip) {
  return collect_base_keys(
      entries, limit, [&](const PathKey& key) { return !local.contains(key) && remote.contains(key); }, skip);
}

std::vector<std::string> collect_missing_remote(const BaseEntries& entries, const LocalTree& local,
                                                const RemoteView& remote, std::size_t limit,
                                                const std::function<bool(std::string_view)>& skip) {
  return collect_base_keys(
      entries, limit, [&](const PathKey& key) { return local.contains(key) && !remote.contains(key); }, skip);
}

// Tells new from known only; that the key exists locally is for the caller to ensure.
bool is_new_local_path(std::string_view key, const BaseEntries& entries, const RemoteView& remote) {
  return !entries.contains(key) && !remote.contains(key);
}

bool is_child_of(const RNode& node, std::string_view id) { return node.parent_id && *node.parent_id == id; }

}  // namespace varnisk::sync
