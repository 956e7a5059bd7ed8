#include "sync/engine/local_trash.h"

#include <charconv>
#include <functional>

#include "core/log.h"
#include "core/numbered_name.h"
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

}  // namespace

Result<TrashMove, SyncError> trash_if_unchanged_since_scan(PassContext& pass, std::string_view key,
                                                           const LocalEntry& seen) {
  const std::string path = pass.local.disk_path(seen);
  auto look = look_at(pass, key, seen, path);
  if (!look) return fail(look.error());
  switch (look.value()) {
    case Look::Changed:
      core::log_info(kLogTarget, "taramadan sonra değişti, çöpe taşınmadı: " + std::string(key));
      return TrashMove::Kept;
    case Look::HoldsUnsynced:
      core::log_info(kLogTarget, "eşitlenmeyen öğeler içeriyor, klasör yerinde kaldı: " + std::string(key));
      return TrashMove::Emptied;
    case Look::Gone:
    case Look::Unchanged:
      break;
  }
  if (auto moved = move_to_local_trash(pass, path); !moved) return fail(moved.error());
  ++pass.outcome.local_deletes;
  return TrashMove::Moved;
}

Result<std::string, FsError> rename_to_free_name(LocalFs& fs, std::string_view from, std::string_view to,
                                                 std::size_t ext_size) {
  const std::string_view parent = path_parent(to);
  const std::string_view name = path_file_name(to);
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string candidate =
        n == 1 ? std::string(to) : join_relative(parent, core::numbered_name_at(name, ext_size, n));
    auto renamed = fs.rename(from, candidate, false);
    if (renamed) return candidate;
    if (!renamed.error().exists()) return fail(renamed.error());
  }
  return fail(fs_error(EEXIST));
}

Result<void, SyncError> move_to_local_trash(PassContext& pass, std::string_view on_disk) {
  const std::string target =
      join_relative(sync_state_path("trash"), join_relative(std::to_string(pass.now_seconds()), on_disk));
  if (auto made = pass.fs().make_folders(path_parent(target)); !made) return fail(sync_error_from_fs(made.error()));
  if (auto present = pass.fs().stat(on_disk); !present) {
    if (present.error().not_found()) return {};
    return fail(sync_error_from_io(present.error().text));
  }
  auto moved = rename_to_free_name(pass.fs(), on_disk, target, core::extension_size(path_file_name(target)));
  if (!moved) return fail(sync_error_from_fs(moved.error()));
  return {};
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
