/*
 * Reports changes in a folder tree to a sink, with one inotify watch for each accepted folder,
 * since a watch does not reach into subfolders. `start` watches the root and what lies below it on
 * the caller's thread, then starts the thread that runs `run`. From there each buffer of events
 * goes through `handle_event`, which looks up the folder by watch descriptor in `folders_` and
 * builds the path. That map has no lock: the caller fills it before the thread starts, and
 * afterwards only the thread touches it. An overflow is reported and watching goes on, while a
 * reported failure ends the thread.
 */
#include "platform/linux/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/unique_fd.h"
#include "platform/linux/stoppable_thread.h"

namespace varnisk::platform {
namespace {

// `IN_ONLYDIR` and `IN_DONT_FOLLOW` make adding a watch fail on anything but a real folder, so no
// link leads out of the tree. `IN_EXCL_UNLINK` silences files that were deleted but are still open
// somewhere.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A read returns whole events only and fails when the next one does not fit, so this must stay
// well above one event with the longest file name.
constexpr std::size_t kBufferSize = 65536;

std::string error_text(int code) { return std::strerror(code); }

std::string join(const std::string& parent, std::string_view name) {
  // The root is "", so its entries get bare names: "" and "a" give "a", then "a" and "b" give
  // "a/b".
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(std::filesystem::path folder, FolderFilter filter, FsChangeSink sink)
      : folder_(std::move(folder)), filter_(std::move(filter)), sink_(std::move(sink)) {}

  Status start() {
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return fail(error_text(errno));
    const int root = ::inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderMask);
    if (root < 0) return fail(error_text(errno));
    root_wd_ = root;
    folders_[root] = "";
    // What exists at the start is watched but not reported.
    if (const int error = add_below("", false); error != 0) return fail(error_text(error));
    return thread_.start("varnisk-rdcw", [this](int stop) { run(stop); });
  }

 private:
  // Watches every accepted folder below `relative`; with `report`, names what it finds (it
  // may have appeared before its folder was watched). ENOSPC is the only failure returned.
  int add_below(const std::string& relative, bool report) {
    std::vector<std::string> pending{relative};
    while (!pending.empty()) {
      const std::string current = std::move(pending.back());
      pending.pop_back();
      const std::filesystem::path dir_path = current.empty() ? folder_ : folder_ / current;
      std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_path.c_str()));
      if (!dir) continue;  // gone or unreadable: its own events say so
      while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = join(current, name);
        // Named before the folder test and the filter: files and refused folders are reported too,
        // as the filter only decides what is watched.
        if (report) sink_({FsChange::Kind::Path, (folder_ / child).string()});
        if (!is_folder(entry, dir_path)) continue;
        if (filter_ && !filter_(child)) continue;
        // The watch comes before the folder's listing is read. An entry made in between may be
        // reported twice, but in the other order it could be missed.
        const int wd = ::inotify_add_watch(inotify_.get(), (folder_ / child).c_str(), kFolderMask);
        if (wd < 0) {
          // The user's limit of watches is reached, and further folders would fail as well. Other
          // errors concern this one folder, which is skipped.
          if (errno == ENOSPC) return ENOSPC;
          continue;
        }
        // Inotify gives the same descriptor for a folder it already watches, so this may replace
        // an older path.
        folders_[wd] = child;
        pending.push_back(child);
      }
    }
    return 0;
  }

  static bool is_folder(const dirent* entry, const std::filesystem::path& dir_path) {
    if (entry->d_type == DT_DIR) return true;
    // Some file systems leave the type unknown; only then is `lstat` needed, which does not follow
    // links.
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::lstat((dir_path / entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void run(int stop) {
    // Aligned because events are read from it in place, and per thread because several watches may
    // run at once.
    alignas(inotify_event) static thread_local char buffer[kBufferSize];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;  // cannot wait: end quietly, as a stop would
      }
      // Looked at before the events, so a stop is not held up by a busy tree.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        sink_({FsChange::Kind::Failure, error_text(errno)});
        return;
      }
      if (!handle_buffer(buffer, static_cast<std::size_t>(n))) return;
    }
  }

  // False when the watch has ended (its root is gone, or no watch is left for a new folder).
  bool handle_buffer(const char* buffer, std::size_t size) {
    std::map<std::uint32_t, std::string> moved_out;  // folders moved away, by cookie
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // `len` counts the zero bytes that pad the name, so this lands on the next event.
      at += sizeof(inotify_event) + event->len;
      if (!handle_event(*event, moved_out)) return false;
    }
    // No matching `IN_MOVED_TO` came in this buffer, so these folders count as gone from the tree.
    // Should it come with the next read, `add_folder` watches the folder afresh.
    for (const auto& [cookie, relative] : moved_out) forget_below(relative);
    return true;
  }

  bool handle_event(const inotify_event& event, std::map<std::uint32_t, std::string>& moved_out) {
    // An overflow carries no valid watch descriptor, so it must be handled before the lookup
    // below, which would drop it.
    if (event.mask & IN_Q_OVERFLOW) {
      sink_({FsChange::Kind::Overflow, {}});
      return true;
    }
    if (event.wd == root_wd_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
      sink_({FsChange::Kind::Failure, "the folder was removed or moved"});
      return false;
    }
    const auto folder = folders_.find(event.wd);
    // Events queued before `forget_below` removed a watch can still arrive under its descriptor.
    if (folder == folders_.end()) return true;
    // The kernel's last word on a watch, sent when its folder is deleted or the watch removed.
    if (event.mask & IN_IGNORED) {
      folders_.erase(folder);
      return true;
    }
    if (event.len == 0) return true;  // about the folder itself: its parent reports the name
    const std::string relative = join(folder->second, event.name);
    sink_({FsChange::Kind::Path, (folder_ / relative).string()});
    if (!(event.mask & IN_ISDIR)) return true;
    if (event.mask & IN_MOVED_FROM) {
      moved_out[event.cookie] = relative;
    } else if (event.mask & IN_MOVED_TO) {
      const auto from = moved_out.find(event.cookie);
      if (from != moved_out.end()) {
        // Watches follow the folder itself, not its name, so after a move inside the tree only the
        // stored paths change.
        rename_below(from->second, relative);
        moved_out.erase(from);
      } else {
        return add_folder(relative);
      }
    } else if (event.mask & IN_CREATE) {
      return add_folder(relative);
    }
    return true;
  }

  bool add_folder(const std::string& relative) {
    if (filter_ && !filter_(relative)) return true;
    const int wd = ::inotify_add_watch(inotify_.get(), (folder_ / relative).c_str(), kFolderMask);
    if (wd < 0) {
      if (errno != ENOSPC) return true;  // already gone
      sink_({FsChange::Kind::Failure, error_text(ENOSPC)});
      return false;
    }
    folders_[wd] = relative;
    if (add_below(relative, true) == ENOSPC) {
      sink_({FsChange::Kind::Failure, error_text(ENOSPC)});
      return false;
    }
    return true;
  }

  static bool is_at_or_below(const std::string& path, const std::string& folder) {
    // The slash test keeps siblings apart: "docs" covers "docs/a" but not "docs2".
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
  }

  void rename_below(const std::string& from, const std::string& to) {
    for (auto& [wd, relative] : folders_) {
      // Moving "a" to "b/c" turns "a/x" into "b/c" plus "/x"; for "a" itself the rest is empty.
      if (is_at_or_below(relative, from)) relative = to + relative.substr(from.size());
    }
  }

  // A folder moved out of the tree: its watches would report paths that no longer exist here.
  void forget_below(const std::string& relative) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_at_or_below(it->second, relative)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        // `erase` returns the next entry, which keeps the loop valid.
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::filesystem::path folder_;
  FolderFilter filter_;
  FsChangeSink sink_;
  core::UniqueFd inotify_;
  int root_wd_ = -1;
  std::unordered_map<int, std::string> folders_;  // watch descriptor to folder, "" the root
  StoppableThread thread_;  // last: it ends before the rest goes
};

class InotifyWatcher final : public FsWatcher {
 public:
  bool is_network_folder(const std::filesystem::path& folder) override {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;  // unknown counts as local
    return is_network_fs_type(static_cast<long>(info.f_type));
  }

  Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder, FolderFilter filter,
                                             FsChangeSink sink) override {
    auto watch = std::make_unique<InotifyWatch>(folder, std::move(filter), std::move(sink));
    if (auto started = watch->start(); !started) return fail(started.error());
    return std::unique_ptr<FolderWatch>(std::move(watch));
  }
};

}  // namespace

bool is_network_fs_type(long type) {
  // Where the type is a signed 32-bit value, 0xFF534D42 arrives sign-extended as a negative
  // `long`; the mask brings it back to the listed constant.
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969:       // NFS
    case 0x517B:       // SMB
    case 0xFF534D42:   // CIFS
    case 0xFE534D42:   // SMB2
    // The type is the same for each FUSE mount, so one backed by a local disk counts as network
    // too.
    case 0x65735546:   // FUSE
    case 0x01021997:   // 9P
    case 0x00C36400:   // Ceph
    case 0x5346414F:   // AFS
    case 0x6B414653:   // kAFS
      return true;
    default:
      return false;
  }
}

std::shared_ptr<FsWatcher> make_inotify_watcher() { return std::make_shared<InotifyWatcher>(); }

}  // namespace varnisk::platform
