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

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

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
  if (device == json->end() || inode == json->end() || !device->is_number_unsigned() || !inode->is_number_unsigned())
    return std::nullopt;
  return FolderIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

void keep_record(const fs::path& file, const std::optional<FolderIdentity>& kept, const FolderIdentity& now) {
  if (kept == now) return;
  const core::Json json{{"device", now.device}, {"inode", now.inode}};
  (void)core::write_file_atomic(file, core::dump_compact(json), false);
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

Result<PairFolder, SyncError> confirm_pair_folder(LocalFs& fs, std::string_view pair_id, bool held_items,
                                                  const fs::path& record_file) {
  auto root = fs.stat("");
  if (!root || root->kind != FsKind::Folder) return fail(SyncError::local_missing());
  const FolderIdentity here{root->device, root->inode};
  const std::optional<FolderIdentity> record = read_record(record_file);
  const std::optional<std::string> mark = read_mark(fs);
  if (mark == pair_id) {
    // The mark came along with a copy of the folder: the same pair, but perhaps not the bytes
    // it last agreed on with the drive.
    if (held_items && record && *record != here) return PairFolder{true};
    keep_record(record_file, record, here);
    return PairFolder{};
  }
  if (held_items) {
    // Another pair's folder, or an unmarked folder that is not the one marked before.
    if (mark || (record && *record != here)) return fail(SyncError::local_missing());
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
  keep_record(record_file, read_record(record_file), FolderIdentity{root->device, root->inode});
}

std::optional<std::string> pair_folder_mark(LocalFs& fs) { return read_mark(fs); }

}  // namespace varnisk::sync
