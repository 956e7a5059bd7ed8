#pragma once
// The folder watcher on Linux: inotify, one watch per folder, added at start and for every
// folder that appears; a thread per watched tree that waits on the inotify descriptor and
// an eventfd that stops it. Network file systems are told by their statfs type.
#include <memory>

#include "platform/fs_watcher.h"

namespace varnisk::platform {

std::shared_ptr<FsWatcher> make_inotify_watcher();

// The statfs type of NFS, SMB/CIFS, FUSE, 9P, Ceph or AFS.
bool is_network_fs_type(long type);

}  // namespace varnisk::platform
