#include "sync/engine/pair_folder_mark.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/atomic_file.h"
#include "core/json.h"
#include "sync/engine/local_scan.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMarkBytes = 256;
constexpr std::size_t kMaxRecordBytes = 4096;
// Agreed items looked at where no birth time tells whether the folder is the recorded one.
constexpr std::size_t kItemsLookedAt = 64;

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;  // 0: the file system gives none (or the record is from before births were kept)
  bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity identity_of_folder(const FsStat& stat) { return FolderIdentity{stat.device, stat.inode, stat.birth}; }

// The pair the folder's mark names; none when there is no readable mark.
std::optional<std::string> read_mark(LocalFs& fs) {
  auto fd = fs.open_read(sync_state_path(kFolderMarkName));
  if (!fd) return std::nullopt;
  char bytes[kMaxMarkBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::read(fd->get(), bytes + filled, sizeof bytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  std::string_view text(bytes, filled);
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  return std::string(text);
}

// Written beside the mark and renamed over it, so a reader sees a whole mark or none.
bool write_mark(LocalFs& fs, std::string_view pair_id) {
  const std::string mark = sync_state_path(kFolderMarkName);
  const std::string temp = mark + ".tmp";
  if (!fs.make_folders(kStateFolderName)) return false;
  auto fd = fs.open_write(temp);
  if (!fd) return false;
  const bool written = fs.write_all(fd->get(), std::string(pair_id) + "\n").ok() && fs.sync_file(fd->get()).ok();
  fd->reset();
  if (!written || !fs.rename(temp, mark, true)) {
    (void)fs.remove_tree(temp);
    return false;
  }
  return true;
}

std::optional<FolderIdentity> read_record(const fs::path& file) {
  auto text = core::read_whole_file(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto json = core::parse_strict_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto device = json->find("device");
  const auto inode = json->find("inode");
  const auto birth = json->find("birth");
  if (device == json->end() || inode == json->end() || !device->is_number_unsigned() || !inode->is_number_unsigned())
    return std::nullopt;
  if (birth != json->end() && !birth->is_number_unsigned()) return std::nullopt;
  return FolderIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>(),
                        birth == json->end() ? 0 : birth->get<std::uint64_t>()};
}

// The device number stays in the record for an earlier release, which reads a record without it as none.
void keep_record(const fs::path& file, const std::optional<FolderIdentity>& kept, const FolderIdentity& now) {
  if (kept == now) return;
  core::Json json{{"device", now.device}, {"inode", now.inode}};
  if (now.birth != 0) json["birth"] = now.birth;
  (void)core::write_file_atomic(file, core::dump_compact(json), false);
}

// Most of the agreed items that know their identity are still where they were, as themselves (a
// sample of them, spread over the base); true when none knows its identity.
bool agreed_items_in_place(LocalFs& fs, const BaseEntries& agreed) {
  std::size_t known = 0;
  for (const auto& entry : agreed)
    if (entry.second.identity().known()) ++known;
  if (known == 0) return true;
  const std::size_t stride = (known + kItemsLookedAt - 1) / kItemsLookedAt;
  std::size_t seen = 0, looked = 0, in_place = 0;
  for (const auto& [path, base] : agreed) {
    if (!base.identity().known() || seen++ % stride != 0) continue;
    ++looked;
    auto now = fs.stat(path.str());
    if (now && (now->kind == FsKind::Folder) == base.dir && identity_of(*now) == base.identity())
      ++in_place;
  }
  return in_place * 2 > looked;
}

// The folder at the pair's path is the recorded one. Its inode number and birth time tell it from
// any other, whatever its device number. Without a birth time on both sides, another inode number
// is another folder, and the same one (or none, where the file system keeps no lasting numbers, as a
// USB stick's through FUSE) is the same folder unless its agreed items say otherwise (a folder put
// back in the place of a removed one, which took its number).
bool is_recorded_folder(LocalFs& fs, const FolderIdentity& recorded, const FolderIdentity& here,
                        const BaseEntries& agreed) {
  if (recorded.inode != 0 && here.inode != 0 && recorded.inode != here.inode) return false;
  if (recorded.birth != 0 && here.birth != 0) return recorded.birth == here.birth;
  return agreed_items_in_place(fs, agreed);
}

// Nothing but the program's own state folder: what a mount point left behind looks like.
bool holds_nothing(LocalFs& fs) {
  auto entries = fs.list("");
  if (!entries) return false;
  for (const auto& entry : *entries)
    if (entry.name != kStateFolderName) return false;
  return true;
}

}  // namespace

fs::path folder_record_path(const fs::path& state_file) {
  fs::path record = state_file;
  record.replace_extension(".folder");
  return record;
}

Result<PairFolder, SyncError> confirm_pair_folder(LocalFs& fs, std::string_view pair_id, const BaseEntries& agreed,
                                                  const fs::path& record_file) {
  auto root = fs.stat("");
  if (!root || root->kind != FsKind::Folder) return fail(SyncError::local_missing());
  const FolderIdentity here = identity_of_folder(*root);
  const std::optional<FolderIdentity> record = read_record(record_file);
  const std::optional<std::string> mark = read_mark(fs);
  const bool held_items = !agreed.empty();
  const bool elsewhere = held_items && record && !is_recorded_folder(fs, *record, here, agreed);
  if (mark == pair_id) {
    // The mark came along with a copy of the folder: the same pair, but perhaps not the bytes
    // it last agreed on with the drive.
    if (elsewhere) return PairFolder{true};
    keep_record(record_file, record, here);
    return PairFolder{};
  }
  if (held_items) {
    // Another pair's folder, or an unmarked folder that is not the one marked before.
    if (mark || elsewhere) return fail(SyncError::local_missing());
    // Synced before folders were marked: only an empty folder is surely not the pair's.
    if (!record && holds_nothing(fs)) return fail(SyncError::local_missing());
  }
  // A new pair's folder, or the pair's own without its mark (removed, or never made).
  if (write_mark(fs, pair_id)) keep_record(record_file, record, here);
  return PairFolder{};
}

void record_pair_folder(LocalFs& fs, const fs::path& record_file) {
  auto root = fs.stat("");
  if (!root || root->kind != FsKind::Folder) return;
  keep_record(record_file, read_record(record_file), identity_of_folder(*root));
}

std::optional<std::string> pair_folder_mark(LocalFs& fs) { return read_mark(fs); }

}  // namespace varnisk::sync
