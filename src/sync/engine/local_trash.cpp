#include "sync/engine/local_trash.h"

#include <charconv>

#include "core/numbered_name.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

constexpr int kMaxNumbered = 999;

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

}  // namespace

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
