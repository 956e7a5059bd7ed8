#include "sync/engine/local_trash.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <vector>

#include "core/log.h"
#include "core/numbered_name.h"
#include "sync/engine/conflicts.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {
namespace {

constexpr int kMaxNumbered = 999;
constexpr std::string_view kLogTarget = "varnisk::sync";

// A decimal integer with an optional sign and digits only.
std::optional<std::int64_t> trash_folder_time(std::string_view name) {
  std::string_view digits = name;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

bool same_as_scanned(const FsStat& now, const LocalEntry& seen) {
  if (seen.dir) return now.kind == FsKind::Folder;
  return now.kind == FsKind::File && now.size == seen.size && now.mtime == seen.mtime;
}

// How an item inside a folder differs from what the scan saw.
enum class Difference {
  Unsynced,  // the scan never takes it (an ignored name, a link, ...): it exists nowhere else
  Changed,   // new since the scan, or another kind, size or time
};

// Walks the folder the scan saw at `key` (its path then `path`), listed at `listed` (the same
// place, or where the folder was moved since), and tells `found` of each item that is not as
// the scan saw it, without entering it. `found` returns false to end the walk. A folder gone
// from under the walk holds nothing.
Result<void, FsError> walk_against_scan(
    PassContext& pass, std::string_view key, std::string_view path, std::string_view listed,
    const std::function<bool(Difference, std::string_view path, std::string_view listed_path)>& found) {
  struct Folder {
    std::string key, path, listed;
  };
  std::vector<Folder> folders{{std::string(key), std::string(path), std::string(listed)}};
  std::string item_path;
  while (!folders.empty()) {
    const Folder folder = std::move(folders.back());
    folders.pop_back();
    auto items = pass.fs().list(folder.listed);
    if (!items) {
      if (items.error().not_found()) continue;
      return fail(items.error());
    }
    for (const auto& item : items.value()) {
      const std::string item_listed = join_relative(folder.listed, item.name);
      if (!scan_takes(pass.pair.ignore, folder.path, item, item_path)) {
        if (!found(Difference::Unsynced, join_relative(folder.path, item.name), item_listed)) return {};
        continue;
      }
      std::string item_key = join_relative(folder.key, nfc(item.name));
      auto scanned = pass.local.find(item_key);
      if (scanned == pass.local.end() || !same_as_scanned(item.stat, scanned->second)) {
        if (!found(Difference::Changed, item_path, item_listed)) return {};
        continue;
      }
      if (scanned->second.dir) folders.push_back({std::move(item_key), item_path, item_listed});
    }
  }
  return {};
}

enum class Look { Gone, Unchanged, Changed, HoldsUnsynced };

// The item as it is now against the scan: for a folder, everything inside it too; the first
// difference found tells.
Result<Look, SyncError> look_at(PassContext& pass, std::string_view key, const LocalEntry& seen, std::string_view path) {
  auto now = pass.fs().stat(path);
  if (!now) {
    if (now.error().not_found()) return Look::Gone;
    return fail(sync_error_from_fs(now.error()));
  }
  if (!same_as_scanned(*now, seen)) return Look::Changed;
  if (!seen.dir) return Look::Unchanged;
  Look look = Look::Unchanged;
  auto walked = walk_against_scan(pass, key, path, path, [&](Difference difference, std::string_view, std::string_view) {
    look = difference == Difference::Unsynced ? Look::HoldsUnsynced : Look::Changed;
    return false;
  });
  if (!walked) return fail(sync_error_from_fs(walked.error()));
  return look;
}

// The trash's staging place: an item bound for the trash is moved here first, so that what
// it holds is compared with the scan where nothing reaches it by its path any more.
std::string staging_path(std::string_view path) { return join_relative(sync_state_path("staging"), path); }

// Puts the item at `from` back at `to`: into its place when that is free (with the folders
// above it), into the folder there when both are folders, else beside it under a conflict
// copy's name (recorded as one). The first failure is returned once every item was tried.
Result<void, FsError> put_back(PassContext& pass, const std::string& from, const std::string& to) {
  auto there = pass.fs().stat(to);
  if (!there && there.error().not_found()) {
    if (const std::string_view parent = path_parent(to); !parent.empty())
      if (auto made = pass.fs().make_folders(parent); !made) return fail(made.error());
    auto renamed = pass.fs().rename(from, to, false);
    if (renamed) return {};
    if (!renamed.error().exists()) return fail(renamed.error());
    there = pass.fs().stat(to);  // taken meanwhile
  }
  if (!there) return fail(there.error());
  auto staged = pass.fs().stat(from);
  if (!staged) return fail(staged.error());
  if (there->kind == FsKind::Folder && staged->kind == FsKind::Folder) {
    auto items = pass.fs().list(from);
    if (!items) return fail(items.error());
    Result<void, FsError> first;
    for (const auto& item : items.value()) {
      auto put = put_back(pass, join_relative(from, item.name), join_relative(to, item.name));
      if (!put && first) first = fail(put.error());
    }
    return first;
  }
  // The copy's longer name must leave what the item holds within reach; else it waits where it is.
  auto below = reach_needed_below(pass.fs(), from, staged->kind == FsKind::Folder);
  if (!below) return fail(below.error());
  const std::string_view name = path_file_name(to);
  const std::string copy = conflict_copy_name_on_disk(name, pass.pair.conflict_suffix, pass.pair.device_name,
                                                      pass.services.clock.now(), pass.pair.time_zone);
  auto renamed =
      rename_to_free_name(pass.fs(), from, join_relative(path_parent(to), copy), copy_extension_size(name),
                          below.value());
  if (!renamed) return fail(renamed.error());
  pass.outcome.conflicts.emplace_back(path_file_name(renamed.value()));
  core::log_info(kLogTarget, "yeri dolu, kopya olarak geri kondu: " + to + " -> " + renamed.value());
  return {};
}

// Removes the empty folders above a staged item, from the deepest up.
void clear_staging_above(PassContext& pass, std::string_view path) {
  for (std::string_view folder = path_parent(path); !folder.empty(); folder = path_parent(folder)) {
    const std::string staged = staging_path(folder);
    auto items = pass.fs().list(staged);
    if (!items || !items->empty()) return;
    (void)pass.fs().remove_tree(staged);
  }
}

// Where the item at `path` goes in the time folder of now: at its own path, or, where its deepest
// folder would lie out of reach there, under its name alone.
std::string trash_target(PassContext& pass, std::string_view path, std::size_t below) {
  const std::string now = join_relative(sync_state_path("trash"), std::to_string(pass.now_seconds()));
  std::string mirrored = join_relative(now, path);
  if (is_within_reach(mirrored, below)) return mirrored;
  return join_relative(now, path_file_name(path));
}

// Moves the item at `from` (the item at `path`, `below` as `depth_below` says) into the trash with
// one rename, under a free name. Where it landed.
Result<std::string, FsError> move_into_trash(PassContext& pass, std::string_view from, std::string_view path,
                                             std::size_t below) {
  const std::string target = trash_target(pass, path, below);
  if (auto made = pass.fs().make_folders(path_parent(target)); !made) return fail(made.error());
  return rename_to_free_name(pass.fs(), from, target, core::extension_size(path_file_name(target)));
}

// The staged item goes on into the time folder of now.
Result<void, FsError> move_staged_into_trash(PassContext& pass, std::string_view path, std::size_t below) {
  const std::string staged = staging_path(path);
  if (auto present = pass.fs().stat(staged); !present) {
    if (present.error().not_found()) return {};  // everything in it went back
    return fail(present.error());
  }
  auto moved = move_into_trash(pass, staged, path, below);
  if (!moved) return fail(moved.error());
  return {};
}

// An item whose deepest folder would lie out of reach in the staging place goes into the trash
// with one rename, looked at where it was (`look_at`) just before: what is edited up to the rename
// goes with it, still in the trash, but a file that changed goes back. Only the purge walks the
// trash, by folder descriptors, so a folder may lie out of reach there. True when it went (or was
// gone).
Result<bool, SyncError> trash_at_once(PassContext& pass, const LocalEntry& seen, const std::string& path,
                                      std::size_t below) {
  auto moved = move_into_trash(pass, path, path, below);
  if (!moved) {
    if (moved.error().not_found()) return true;  // gone meanwhile
    return fail(sync_error_from_fs(moved.error()));
  }
  auto now = pass.fs().stat(moved.value());
  if (!now || same_as_scanned(*now, seen)) return true;
  if (auto put = put_back(pass, moved.value(), path); !put) return fail(sync_error_from_fs(put.error()));
  core::log_info(kLogTarget, "taramadan sonra değişti, çöpe taşınmadı: " + path);
  return false;
}

// Moves the item into the staging place, then looks at what was moved: whatever differs from
// the scan goes back. What is saved by the item's path after the rename lands beside it, not
// in it, so no window is left between that look and the move into the trash. True when
// everything went to the trash (or the item was gone).
Result<bool, SyncError> stage_and_trash(PassContext& pass, std::string_view key, const LocalEntry& seen,
                                        const std::string& path) {
  const std::size_t below = depth_below(pass.local, key, path);
  const std::string staged = staging_path(path);
  if (!is_within_reach(staged, below)) return trash_at_once(pass, seen, path, below);
  if (auto made = pass.fs().make_folders(path_parent(staged)); !made) return fail(sync_error_from_fs(made.error()));
  if (auto renamed = pass.fs().rename(path, staged, false); !renamed) {
    if (renamed.error().not_found()) return true;  // gone meanwhile
    return fail(sync_error_from_fs(renamed.error()));
  }
  std::vector<std::pair<std::string, std::string>> back;  // (staged, original)
  auto now = pass.fs().stat(staged);
  if (!now || !same_as_scanned(*now, seen)) {
    back.emplace_back(staged, path);
  } else if (seen.dir) {
    auto walked = walk_against_scan(pass, key, path, staged, [&](Difference, std::string_view original, std::string_view listed) {
      back.emplace_back(listed, original);
      return true;
    });
    if (!walked) {
      back.clear();
      back.emplace_back(staged, path);  // not known what changed: all of it stays
    }
  }
  Result<void, FsError> put;
  for (const auto& [from, to] : back) {
    auto one = put_back(pass, from, to);
    if (!one && put) put = fail(one.error());
  }
  // A failure leaves the rest in the staging place, where the next pass finds it and puts it
  // back; nothing bound for a second look goes into the trash.
  if (!put) {
    core::log_warn(kLogTarget, "çöpe taşınacak öğe geri konamadı: " + path + ": " + put.error().text);
    return fail(sync_error_from_fs(put.error()));
  }
  if (auto moved = move_staged_into_trash(pass, path, below); !moved) return fail(sync_error_from_fs(moved.error()));
  clear_staging_above(pass, path);
  if (!back.empty()) core::log_info(kLogTarget, "taramadan sonra değişti, çöpe taşınmadı: " + path);
  return back.empty();
}

}  // namespace

Result<TrashMove, SyncError> trash_if_unchanged_since_scan(PassContext& pass, std::string_view key,
                                                           const LocalEntry& seen) {
  const std::string path = pass.local.disk_path(seen);
  auto look = look_at(pass, key, seen, path);
  if (!look) return fail(look.error());
  switch (look.value()) {
    case Look::Gone:
      ++pass.outcome.local_deletes;
      return TrashMove::Moved;
    case Look::Changed:
      core::log_info(kLogTarget, "taramadan sonra değişti, çöpe taşınmadı: " + std::string(key));
      return TrashMove::Kept;
    case Look::HoldsUnsynced:
      core::log_info(kLogTarget, "eşitlenmeyen öğeler içeriyor, klasör yerinde kaldı: " + std::string(key));
      return TrashMove::Emptied;
    case Look::Unchanged:
      break;
  }
  auto trashed = stage_and_trash(pass, key, seen, path);
  if (!trashed) return fail(trashed.error());
  if (!trashed.value()) return TrashMove::Kept;
  ++pass.outcome.local_deletes;
  return TrashMove::Moved;
}

void put_back_staged_items(PassContext& pass) {
  const std::string staging = sync_state_path("staging");
  auto items = pass.fs().list(staging);
  if (!items) {
    if (!items.error().not_found()) core::log_warn(kLogTarget, "çöp hazırlık klasörü okunamadı: " + items.error().text);
    return;
  }
  if (items->empty()) return;
  Result<void, FsError> put;
  for (const auto& item : items.value()) {
    auto one = put_back(pass, join_relative(staging, item.name), item.name);
    if (!one && put) put = fail(one.error());
  }
  if (!put) {
    core::log_warn(kLogTarget, "çöp hazırlık klasöründeki öğeler geri konamadı: " + put.error().text);
    return;
  }
  core::log_info(kLogTarget, "yarım kalan çöp taşıması geri alındı");
  (void)pass.fs().remove_tree(staging);
}

Result<std::string, FsError> rename_to_free_name(LocalFs& fs, std::string_view from, std::string_view to,
                                                 std::size_t ext_size, std::optional<std::size_t> below) {
  const std::string_view parent = path_parent(to);
  const std::string_view name = path_file_name(to);
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string candidate =
        n == 1 ? std::string(to) : join_relative(parent, core::numbered_name_at(name, ext_size, n));
    if (below && !is_within_reach(candidate, *below)) return fail(fs_error(ENAMETOOLONG));
    auto renamed = fs.rename(from, candidate, false);
    if (renamed) return candidate;
    if (!renamed.error().exists()) return fail(renamed.error());
  }
  return fail(fs_error(EEXIST));
}

void purge_local_trash(PassContext& pass) {
  const std::int64_t now = pass.now_seconds();
  if (now - pass.state.trash_purged < kTrashPurgeEverySeconds) return;
  pass.state.trash_purged = now;
  const std::string trash = sync_state_path("trash");
  auto listed = pass.fs().list(trash);
  if (!listed) return;
  for (const auto& entry : listed.value()) {
    const auto time = trash_folder_time(entry.name);
    if (time && *time < now - kTrashKeepSeconds) (void)pass.fs().remove_tree(join_relative(trash, entry.name));
  }
  (void)pass.fs().remove_tree(sync_state_path("tmp"));
}

}  // namespace varnisk::sync
