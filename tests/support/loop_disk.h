#pragma once
// A file system of a test's own: an ext4 image in a file, attached to a loop device and mounted
// at a folder, that can be unmounted and come back under another device number (a disk on
// another port, a remount), its files as they were. Needs root and loop devices; where either
// is missing `unavailable()` says why, and the test skips with it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace varnisk::testing {

struct LoopDiskOptions {
  std::uint64_t mib = 32;  // one block group: a freed inode number is the first handed out again
  // ext4 inodes of 256 bytes keep a birth time; of 128 bytes, none.
  unsigned inode_bytes = 256;
};

class LoopDisk {
 public:
  // The image goes to `image` (a new file), the file system is mounted at `mount_point` (a folder).
  LoopDisk(std::filesystem::path image, std::filesystem::path mount_point, LoopDiskOptions options = {});
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Why the disk cannot be used here; empty once it is mounted.
  const std::string& unavailable() const { return unavailable_; }
  // The mounted file system's device number.
  dev_t device() const;
  // Unmounts it, leaving the mount point an empty folder; false (with `unavailable()`) on failure.
  bool unmount();
  // Attaches the image to another loop device than the one before and mounts it again.
  bool mount_again_elsewhere();

 private:
  bool attach();
  bool mount();

  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string unavailable_;
  core::UniqueFd loop_;  // the attached device, which detaches itself once nothing holds it
  std::string loop_path_;
  bool mounted_ = false;
};

}  // namespace varnisk::testing
