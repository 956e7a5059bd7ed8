#include "sync/engine/conflicts.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "core/local_time.h"
#include "core/numbered_name.h"
#include "core/text.h"
#include "sync/engine/download.h"
#include "sync/engine/folder_ops.h"
#include "sync/engine/local_trash.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {
namespace {

constexpr std::size_t kDeviceChars = 24;
constexpr std::size_t kStemChars = 150;

std::string device_part(std::string_view device) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t pos = 0; pos < device.size() && taken < kDeviceChars;) {
    const std::size_t start = pos;
    const char32_t c = core::next_code_point(device, pos);
    if (c == '-' || is_alphanumeric(c)) {
      out.append(device.substr(start, pos - start));
      ++taken;
    }
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) core::next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string format_local_minute(std::chrono::system_clock::time_point time, const core::LocalZone& zone) {
  const date::local_seconds local = zone.local_seconds(time);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d.%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
  return buffer;
}

// The items inside a conflicting folder that still match the base: the drive dropped them
// with the folder (it holds a file there now), so they are not pushed back with the copy. A
// folder counts only when nothing inside it changed; what lies below it is then not listed.
Result<std::unordered_set<std::string>, SyncError> unchanged_inside(
    PassContext& pass, const std::vector<std::pair<std::string, LocalEntry>>& inside) {
  std::unordered_set<std::string> out;
  for (const auto& [key, entry] : inside) {
    if (has_ancestor_in(out, key)) continue;
    auto base = pass.state.entries.find(key);
    if (base == pass.state.entries.end()) continue;
    auto changed = is_local_entry_changed(pass.fs(), pass.local, entry, base->second, pass.hashes);
    if (!changed) return fail(changed.error());
    if (changed.value()) continue;
    if (entry.dir) {
      auto below = folder_has_local_changes(key, pass.local, pass.state.entries, pass.fs(), pass.hashes);
      if (!below) return fail(below.error());
      if (below.value()) continue;
    }
    out.insert(key);
  }
  return out;
}

// Moves what the drive dropped into the local trash, as a deletion the drive made.
Result<void, SyncError> trash_unchanged_inside(PassContext& pass, std::string_view key) {
  const auto inside = local_entries_under(pass.local, key);
  auto unchanged = unchanged_inside(pass, inside);
  if (!unchanged) return fail(unchanged.error());
  for (const auto& [inner, entry] : inside) {
    if (!unchanged->contains(inner)) continue;
    if (auto moved = move_to_local_trash(pass, pass.local.disk_path(entry)); !moved) return moved;
    ++pass.outcome.local_deletes;
    forget_base_subtree(pass.state.entries, inner);
    erase_subtree(pass.local, inner);
  }
  return {};
}

}  // namespace

std::string conflict_copy_name(std::string_view file_name, std::string_view suffix, std::string_view device,
                               std::chrono::system_clock::time_point time, const core::LocalZone& zone) {
  const std::size_t split = file_name.size() - core::extension_size(file_name);
  const std::string_view stem = first_chars(file_name.substr(0, split), kStemChars);
  const std::string_view ext = file_name.substr(split);
  std::string out(stem);
  out.append(" (");
  out.append(suffix);
  out.push_back(' ');
  out.append(device_part(device));
  out.push_back(' ');
  out.append(format_local_minute(time, zone));
  out.push_back(')');
  out.append(ext);
  return out;
}

std::vector<std::pair<std::string, LocalEntry>> local_entries_under(const LocalTree& local, std::string_view key) {
  std::vector<std::pair<std::string, LocalEntry>> out;
  for (auto it = local.lower_bound(key); it != local.end(); ++it) {
    std::string at_key = it->first.str();
    if (!at_key.starts_with(key)) break;
    if (path_is_under(at_key, key)) out.emplace_back(std::move(at_key), it->second);
  }
  return out;
}

Result<void, SyncError> apply_conflict_resolution(PassContext& pass, std::string_view key, LocalEntry local,
                                                  const RNode& remote, bool copy_local_only) {
  const std::string local_path = pass.local.disk_path(local);
  const std::string_view original = path_file_name(local_path);
  const std::string wanted = conflict_copy_name(original, pass.pair.conflict_suffix, pass.pair.device_name,
                                                pass.services.clock.now(), pass.pair.time_zone);
  const std::string copy_target = join_relative(local_parent_on_disk(key, pass.local), wanted);
  if (local.dir)
    if (auto trashed = trash_unchanged_inside(pass, key); !trashed) return trashed;
  // The copy ends in the original's extension; its time holds a dot of its own.
  auto renamed = rename_to_free_name(pass.fs(), local_path, copy_target, core::extension_size(original));
  if (!renamed) return fail(sync_error_from_fs(renamed.error()));
  const std::string copy_path = std::move(renamed.value());
  const std::string copy_name(path_file_name(copy_path));
  const std::string copy_key = join_relative(path_parent(key), nfc(copy_name));
  const LocalEntry copy = pass.local.entry(copy_path, local.size, local.dir, local.mtime);
  auto inside = local_entries_under(pass.local, key);
  if (auto at = pass.local.find(key); at != pass.local.end()) pass.local.erase(at);
  forget_base_subtree(pass.state.entries, key);
  pass.outcome.conflicts.push_back(copy_name);
  if (!copy_local_only) {
    pass.local.insert_or_assign(copy_key, copy);
    if (auto pushed = create_remote_item(pass, copy_key, copy); !pushed) return pushed;
    for (auto& [inner_key, entry] : inside) {
      const std::string moved_key = rebase_path(inner_key, key, copy_key);
      LocalEntry moved = entry;
      const std::string entry_path = pass.local.disk_path(entry);
      if (entry_path.starts_with(local_path))
        moved.disk = pass.local.table().intern(rebase_path(entry_path, local_path, copy_path));
      if (auto at = pass.local.find(inner_key); at != pass.local.end()) pass.local.erase(at);
      pass.local.insert_or_assign(moved_key, moved);
      if (auto pushed = create_remote_item(pass, moved_key, moved); !pushed) return pushed;
    }
  }
  return download_node_content(pass, key, remote, std::nullopt);
}

}  // namespace varnisk::sync
