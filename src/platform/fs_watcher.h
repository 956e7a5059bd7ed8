#pragma once
// Change notifications for a folder tree. A watch runs its own thread and reports every
// change below the folder (the absolute path of the changed item), a lost batch of changes
// (overflow: rescan everything) or a failure after which it has stopped (the folder was
// removed, the system refused a watch). The Linux backend is inotify; the headless twin
// records what was asked and lets tests report changes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace varnisk::platform {

struct FsChange {
  enum class Kind { Path, Overflow, Failure };
  Kind kind = Kind::Path;
  std::string text;  // Path: the absolute path; Failure: the reason
};

// Called on the watch's own thread; must not block.
using FsChangeSink = std::function<void(const FsChange&)>;
// Whether a folder (relative to the watched one, "/" between names) gets a watch of its own.
using FolderFilter = std::function<bool(std::string_view relative)>;

// Destroying it stops the thread and waits for its end.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

class FsWatcher {
 public:
  virtual ~FsWatcher() = default;
  // The folder lies on a network file system (NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS).
  virtual bool is_network_folder(const std::filesystem::path& folder) = 0;
  // Starts watching `folder` and every folder below it that `filter` accepts; the failure's
  // text when the folder cannot be watched (missing, no watches left).
  virtual Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder, FolderFilter filter,
                                                     FsChangeSink sink) = 0;
};

}  // namespace varnisk::platform
