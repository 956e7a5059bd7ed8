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
// A name on disk holds at most 255 bytes; a copy name leaves room for the " (999)" that the
// first free name beside a taken one may add.
constexpr std::size_t kCopyNameBytes = 255 - 6;
// What follows a name's last dot is its extension only when it is short and holds no blank:
// in "Dr. Smith" or "v2. draft of ..." it is part of the name, which is cut like any other.
constexpr std::size_t kExtensionBytes = 16;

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

// At most `count` characters of `text` in at most `bytes` bytes, never part of a character.
std::string_view first_chars(std::string_view text, std::size_t count, std::size_t bytes) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t next = pos;
    core::next_code_point(text, next);
    if (next > bytes) break;
    pos = next;
  }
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

// An item inside a conflicting folder that still matches the base: the drive dropped it with
// the folder (it holds a file there now), so it is not pushed back with the copy. A folder
// counts only when nothing inside it changed.
Result<bool, SyncError> unchanged_inside(PassContext& pass, std::string_view key, const LocalEntry& entry) {
  auto base = pass.state.entries.find(key);
  if (base == pass.state.entries.end()) return false;
  auto changed = is_local_entry_changed(pass.fs(), pass.local, entry, base->second, pass.hashes);
  if (!changed) return fail(changed.error());
  if (changed.value()) return false;
  if (!entry.dir) return true;
  auto below = folder_has_local_changes(key, pass.local, pass.state.entries, pass.fs(), pass.hashes);
  if (!below) return fail(below.error());
  return !below.value();
}

// Moves what the drive dropped into the local trash, as a deletion the drive made. An item
// edited since the scan stays in the folder and goes with the copy; a folder that stays has
// its items looked at one by one.
Result<void, SyncError> trash_unchanged_inside(PassContext& pass, std::string_view key) {
  std::unordered_set<std::string> trashed;
  for (const auto& [inner, entry] : local_entries_under(pass.local, key)) {
    if (has_ancestor_in(trashed, inner)) continue;
    auto unchanged = unchanged_inside(pass, inner, entry);
    if (!unchanged) return fail(unchanged.error());
    if (!unchanged.value()) continue;
    auto moved = trash_if_unchanged_since_scan(pass, inner, entry);
    if (!moved) return fail(moved.error());
    if (moved.value() != TrashMove::Moved) continue;  // stays in the folder, and goes with the copy
    forget_base_subtree(pass.state.entries, inner);
    erase_subtree(pass.local, inner);
    trashed.insert(inner);
  }
  return {};
}

// The copy's name with a stem of at most 150 characters that leaves the whole name within
// `bytes`: the stem is all that can be long, since the extension, device and suffix are short.
std::string copy_name_within(std::size_t bytes, std::string_view file_name, std::string_view suffix,
                             std::string_view device, std::chrono::system_clock::time_point time,
                             const core::LocalZone& zone) {
  const std::size_t split = file_name.size() - copy_extension_size(file_name);
  std::string tail(" (");
  tail.append(suffix);
  tail.push_back(' ');
  tail.append(device_part(device));
  tail.push_back(' ');
  tail.append(format_local_minute(time, zone));
  tail.push_back(')');
  tail.append(file_name.substr(split));
  const std::size_t room = tail.size() < bytes ? bytes - tail.size() : 0;
  std::string out(first_chars(file_name.substr(0, split), kStemChars, room));
  out.append(tail);
  return out;
}

// Renames the item at `from` to a free variant of `to`, unless that would take what a folder holds
// out of reach.
Result<std::string, FsError> set_aside_within_reach(PassContext& pass, const std::string& from, const std::string& to,
                                                    std::size_t ext_size, bool folder) {
  auto below = reach_needed_below(pass.fs(), from, folder);
  if (!below) return fail(below.error());
  return rename_to_free_name(pass.fs(), from, to, ext_size, below.value());
}

}  // namespace

std::size_t copy_extension_size(std::string_view file_name) {
  const std::size_t size = core::extension_size(file_name);
  const std::string_view extension = file_name.substr(file_name.size() - size);
  if (size > kExtensionBytes + 1 || extension.find(' ') != std::string_view::npos) return 0;
  return size;
}

std::string conflict_copy_name(std::string_view file_name, std::string_view suffix, std::string_view device,
                               std::chrono::system_clock::time_point time, const core::LocalZone& zone) {
  return copy_name_within(std::string_view::npos, file_name, suffix, device, time, zone);
}

std::string conflict_copy_name_on_disk(std::string_view file_name, std::string_view suffix, std::string_view device,
                                       std::chrono::system_clock::time_point time, const core::LocalZone& zone) {
  return copy_name_within(kCopyNameBytes, file_name, suffix, device, time, zone);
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
  const std::string wanted = conflict_copy_name_on_disk(original, pass.pair.conflict_suffix, pass.pair.device_name,
                                                        pass.services.clock.now(), pass.pair.time_zone);
  const std::string copy_target = join_relative(local_parent_on_disk(key, pass.local), wanted);
  if (local.dir)
    if (auto trashed = trash_unchanged_inside(pass, key); !trashed) return trashed;
  // The copy ends in the original's extension; its time holds a dot of its own. A name that would
  // take the item's deepest folder out of reach is refused: the item stays, this path's error.
  auto renamed = set_aside_within_reach(pass, local_path, copy_target, copy_extension_size(original), local.dir);
  if (!renamed) {
    pass.warn_failed_path(key, "çakışma kopyası yapılamadı: " + std::string(key) + " -> " + wanted + ": " +
                                    renamed.error().text);
    return fail(sync_error_from_fs(renamed.error()));
  }
  const std::string copy_path = std::move(renamed.value());
  const std::string copy_name(path_file_name(copy_path));
  const std::string copy_key = join_relative(path_parent(key), nfc(copy_name));
  const LocalEntry copy = pass.local.entry(copy_path, local.size, local.dir, local.mtime, local.identity());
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
