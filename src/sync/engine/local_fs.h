#pragma once
// The file system of one pair as the engine sees it: every path is relative to the pair's
// root (names as on disk, "/" between them), and nothing is ever reached through a link
// beneath the root. The real backend is `RootedFs`; tests wrap it to inject failures.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace varnisk::sync {

enum class FsKind { File, Folder, Link, Other };

struct FsStat {
  FsKind kind = FsKind::File;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // nanoseconds since 1970; 0 for anything earlier
  std::uint64_t device = 0;  // the file system's number; 0 when unknown
  // The item's number, where it lasts: 0 where the file system does not keep its inode numbers (FUSE,
  // network folders, overlays: a number there may be handed out afresh at each mount) and for items
  // on another device than the root, and when unknown.
  std::uint64_t inode = 0;
  // When the item was made, in nanoseconds since 1970: with the inode number, what tells it from
  // every other item, a later one handed the same number included. 0 where the file system gives no
  // birth time or does not keep its inode numbers, and for items on another device than the root
  // (`ItemIdentity::of`).
  std::uint64_t birth = 0;
};

struct FsEntry {
  std::string name;
  FsStat stat;
};

// An operating-system failure: its errno and its text.
struct FsError {
  int code = 0;
  std::string text;
  bool not_found() const;
  bool exists() const;
};
FsError fs_error(int code);

// The item behind an open descriptor, as `LocalFs::stat` reports it, without its birth time.
Result<FsStat, FsError> stat_open(int fd);

template <typename T>
using FsResult = Result<T, FsError>;

class LocalFs {
 public:
  virtual ~LocalFs() = default;
  // The root is an existing folder.
  virtual bool root_is_folder() = 0;
  // `list` may be called from several threads at once (the scan then lists folders side
  // by side). Wrappers that count calls or act between them keep the default.
  virtual bool lists_concurrently() const { return false; }
  // The item itself; a link is reported as a link, never followed. "" is the root.
  virtual FsResult<FsStat> stat(std::string_view path) = 0;
  // The entries of a folder ("" is the root), without "." and "..".
  virtual FsResult<std::vector<FsEntry>> list(std::string_view path) = 0;
  // Creates every missing folder of `path` (the path itself included).
  virtual FsResult<void> make_folders(std::string_view path) = 0;
  // Renames; without `replace` an existing target fails with EEXIST and stays untouched (where the
  // file system cannot refuse to replace by itself, by `rename_without_replacing`).
  virtual FsResult<void> rename(std::string_view from, std::string_view to, bool replace) = 0;
  // Gives a file the name `to` as a hard link, then drops its name `from` (never a folder's);
  // EEXIST when `to` exists. File systems without hard links (FAT, exFAT, most FUSE ones) refuse
  // with EPERM, EOPNOTSUPP or ENOSYS.
  virtual FsResult<void> move_by_link(std::string_view from, std::string_view to);
  // Makes an empty file (or folder) at `path` only when nothing is there (else EEXIST): the name is
  // taken for a rename over it. What the file system then reports of the new item.
  virtual FsResult<FsStat> claim(std::string_view path, bool folder);
  // Removes a claim: a file's name, or a folder only while it is empty.
  virtual FsResult<void> unclaim(std::string_view path, bool folder);
  // A regular file for reading.
  virtual FsResult<core::UniqueFd> open_read(std::string_view path) = 0;
  // A regular file for writing, created or emptied.
  virtual FsResult<core::UniqueFd> open_write(std::string_view path) = 0;
  // Writes all of `bytes` to a file from `open_write`, going on after a short write.
  virtual FsResult<void> write_all(int fd, std::string_view bytes);
  // Forces a written file to disk.
  virtual FsResult<void> sync_file(int fd) = 0;
  // Removes a file, a link or a folder with everything inside it; a missing item is no failure.
  virtual FsResult<void> remove_tree(std::string_view path) = 0;
};

// A rename that never replaces, on a file system that lacks RENAME_NOREPLACE: a file gets its
// new name as a hard link first, where the file system has them. Else (and for a folder) the new
// name is claimed with an item made there exclusively, and the item renamed over that claim
// only while the name still holds it as made: an item that appeared there, or a claim the user
// wrote into, stays, and the rename fails with EEXIST. A folder cannot go over a claim the
// user put something into meanwhile (ENOTEMPTY).
FsResult<void> rename_without_replacing(LocalFs& fs, std::string_view from, std::string_view to);

}  // namespace varnisk::sync
