#include "sync/engine/local_trash.h"

#include <charconv>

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

// Whether the item at `key` differs from what the scan saw; for a folder, anything inside it
// the scan would take. An item gone since holds nothing to keep.
Result<bool, SyncError> changed_since_scan(PassContext& pass, std::string_view key, const LocalEntry& seen) {
  std::string on_disk = pass.local.disk_path(seen);
  auto now = pass.fs().stat(on_disk);
  if (!now) {
    if (now.error().not_found()) return false;
    return fail(sync_error_from_fs(now.error()));
  }
  if (!same_as_scanned(*now, seen)) return true;
  std::vector<std::pair<std::string, std::string>> folders;  // (key, path on disk)
  if (seen.dir) folders.emplace_back(std::string(key), std::move(on_disk));
  std::string item_path;
  while (!folders.empty()) {
    const auto [folder_key, folder_path] = std::move(folders.back());
    folders.pop_back();
    auto listed = pass.fs().list(folder_path);
    if (!listed) {
      if (listed.error().not_found()) continue;
      return fail(sync_error_from_fs(listed.error()));
    }
    for (const auto& item : listed.value()) {
      if (!scan_takes(pass.pair.ignore, folder_path, item, item_path)) continue;
      std::string item_key = join_relative(folder_key, nfc(item.name));
      auto scanned = pass.local.find(item_key);
      if (scanned == pass.local.end() || !same_as_scanned(item.stat, scanned->second)) return true;
      if (scanned->second.dir) folders.emplace_back(std::move(item_key), item_path);
    }
  }
  return false;
}

}  // namespace

Result<TrashMove, SyncError> trash_if_unchanged_since_scan(PassContext& pass, std::string_view key,
                                                           const LocalEntry& seen) {
  auto changed = changed_since_scan(pass, key, seen);
  if (!changed) return fail(changed.error());
  if (changed.value()) {
    core::log_info(kLogTarget, "taramadan sonra değişti, çöpe taşınmadı: " + std::string(key));
    return TrashMove::Kept;
  }
  if (auto moved = move_to_local_trash(pass, pass.local.disk_path(seen)); !moved) return fail(moved.error());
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
