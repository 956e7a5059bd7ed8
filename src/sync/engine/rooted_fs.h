#pragma once
// `LocalFs` on the real file system, confined to one root folder: every path is resolved
// from the root's descriptor with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or, where
// the kernel lacks it, one component at a time with O_NOFOLLOW. A link anywhere in a path
// is an error (ELOOP), never a folder to pass through, and ".." never leaves the root.
// Renames without replace use RENAME_NOREPLACE, or where the file system lacks it (exFAT and
// other FUSE file systems), `rename_without_replacing`.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "sync/engine/local_fs.h"

namespace varnisk::sync {

class RootedFs final : public LocalFs {
 public:
  // The root's own path may pass through links the user made; nothing beneath it may.
  explicit RootedFs(std::filesystem::path root);

  bool root_is_folder() override;
  bool lists_concurrently() const override { return true; }
  FsResult<FsStat> stat(std::string_view path) override;
  FsResult<std::vector<FsEntry>> list(std::string_view path) override;
  FsResult<void> make_folders(std::string_view path) override;
  FsResult<void> rename(std::string_view from, std::string_view to, bool replace) override;
  FsResult<void> move_by_link(std::string_view from, std::string_view to) override;
  FsResult<FsStat> claim(std::string_view path, bool folder) override;
  FsResult<void> unclaim(std::string_view path, bool folder) override;
  FsResult<core::UniqueFd> open_read(std::string_view path) override;
  FsResult<core::UniqueFd> open_write(std::string_view path) override;
  FsResult<void> sync_file(int fd) override;
  FsResult<void> remove_tree(std::string_view path) override;

  const std::filesystem::path& root() const { return root_; }

 private:
  // A descriptor of the folder `path` (O_PATH unless `readable`).
  FsResult<core::UniqueFd> open_folder(std::string_view path, bool readable);
  // The folder that holds `path`, and the last component.
  FsResult<core::UniqueFd> open_parent(std::string_view path, std::string& leaf);

  std::filesystem::path root_;
  core::UniqueFd root_fd_;
  int root_error_ = 0;
  // Where the root's file system keeps inode numbers, its device: the items on it are reported
  // with their birth time (those of a file system mounted beneath are not).
  std::optional<std::uint64_t> birth_device_;
};

}  // namespace varnisk::sync
