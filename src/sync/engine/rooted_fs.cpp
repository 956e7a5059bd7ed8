#include "sync/engine/rooted_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "core/atomic_file.h"

namespace varnisk::sync {
namespace {

std::uint64_t nanos_since_epoch(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

FsStat stat_of(const struct stat& st) {
  FsStat out;
  if (S_ISDIR(st.st_mode)) out.kind = FsKind::Folder;
  else if (S_ISLNK(st.st_mode)) out.kind = FsKind::Link;
  else if (S_ISREG(st.st_mode)) out.kind = FsKind::File;
  else out.kind = FsKind::Other;
  out.size = out.kind == FsKind::File && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime = nanos_since_epoch(st.st_mtim);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

std::uint64_t nanos_since_epoch(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + t.tv_nsec;
}

// The same from statx, with the birth time where the file system gives one and the item lies on
// `birth_device` (the root's, when its file system keeps inode numbers; else none); the inode number
// too only there, where it lasts.
FsStat stat_of(const struct statx& st, std::optional<std::uint64_t> birth_device) {
  FsStat out;
  if (S_ISDIR(st.stx_mode)) out.kind = FsKind::Folder;
  else if (S_ISLNK(st.stx_mode)) out.kind = FsKind::Link;
  else if (S_ISREG(st.stx_mode)) out.kind = FsKind::File;
  else out.kind = FsKind::Other;
  out.size = out.kind == FsKind::File ? st.stx_size : 0;
  out.mtime = nanos_since_epoch(st.stx_mtime);
  out.device = static_cast<std::uint64_t>(::makedev(st.stx_dev_major, st.stx_dev_minor));
  if (birth_device != out.device) return out;
  out.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) out.birth = nanos_since_epoch(st.stx_btime);
  return out;
}

constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

// File systems that keep an item's inode number for its whole life, renames included, and hand
// a number on only to an item made later (which its birth time tells apart). Elsewhere (FAT,
// network and FUSE file systems, overlays) a number may change or be shared, and moves are told
// by content alone.
bool keeps_inode_numbers(int root_fd) {
  struct statfs sf {};
  if (::fstatfs(root_fd, &sf) != 0) return false;
  switch (static_cast<std::uint64_t>(sf.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case 0xca451a4eu:  // bcachefs
    case 0x2fc12fc1u:  // zfs
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<FsStat, FsError> stat_open(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(fs_error(errno));
  return stat_of(st);
}

namespace {

// Every component is a real name: not empty, not "." or "..".
bool is_clean_relative(std::string_view path) {
  if (path.empty()) return true;
  for (;;) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::atomic<bool> g_no_openat2{false};

// openat2 beneath `dirfd`, refusing links and escapes; -1 with errno on failure.
int open_beneath(int dirfd, const std::string& path, int flags) {
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno != ENOSYS && errno != EPERM) return -1;
      break;
    }
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  // One component at a time, never following a link.
  core::UniqueFd current(::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return -1;
  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    const int part_flags = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    core::UniqueFd next(::openat(current.get(), part.c_str(), part_flags));
    if (!next) {
      if (errno == ENOTDIR && !last) {
        struct stat st {};
        if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
      }
      return -1;
    }
    if (last) return next.release();
    current = std::move(next);
    rest.remove_prefix(slash + 1);
  }
}

FsError last_error() { return fs_error(errno); }

}  // namespace

FsError fs_error(int code) { return FsError{code, std::system_category().message(code)}; }
bool FsError::not_found() const { return code == ENOENT; }
bool FsError::exists() const { return code == EEXIST; }

FsResult<void> LocalFs::write_all(int fd, std::string_view bytes) {
  if (auto written = core::write_fully(fd, bytes); !written) return fail(fs_error(written.error()));
  return {};
}

FsResult<void> LocalFs::move_by_link(std::string_view, std::string_view) { return fail(fs_error(ENOSYS)); }
FsResult<FsStat> LocalFs::claim(std::string_view, bool) { return fail(fs_error(ENOSYS)); }
FsResult<void> LocalFs::unclaim(std::string_view, bool) { return fail(fs_error(ENOSYS)); }

namespace {

bool lacks_hard_links(const FsError& error) {
  return error.code == EPERM || error.code == EOPNOTSUPP || error.code == ENOSYS;
}

// The claim at `path` is as it was made: the same item, and a file nobody wrote into.
bool still_claimed(LocalFs& fs, std::string_view path, const FsStat& claimed) {
  auto now = fs.stat(path);
  if (!now || now->kind != claimed.kind || now->device != claimed.device || now->inode != claimed.inode) return false;
  return claimed.kind == FsKind::Folder || (now->size == 0 && now->mtime == claimed.mtime);
}

}  // namespace

FsResult<void> rename_without_replacing(LocalFs& fs, std::string_view from, std::string_view to) {
  auto source = fs.stat(from);
  if (!source) return fail(source.error());
  const bool folder = source->kind == FsKind::Folder;
  if (!folder) {
    auto moved = fs.move_by_link(from, to);
    if (moved || !lacks_hard_links(moved.error())) return moved;
  }
  auto claimed = fs.claim(to, folder);
  if (!claimed) return fail(claimed.error());
  // Whatever took the name since is the user's, and stays.
  if (!still_claimed(fs, to, *claimed)) return fail(fs_error(EEXIST));
  auto renamed = fs.rename(from, to, true);
  if (renamed) return {};
  // A folder can go only over an empty claim: the user put something into it.
  if (folder && (renamed.error().code == ENOTEMPTY || renamed.error().code == EEXIST)) return fail(fs_error(EEXIST));
  if (still_claimed(fs, to, *claimed)) (void)fs.unclaim(to, folder);
  return renamed;
}

RootedFs::RootedFs(std::filesystem::path root) : root_(std::move(root)) {
  root_fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd_) {
    root_error_ = errno;
    return;
  }
  struct stat st {};
  if (keeps_inode_numbers(root_fd_.get()) && ::fstat(root_fd_.get(), &st) == 0)
    birth_device_ = static_cast<std::uint64_t>(st.st_dev);
}

bool RootedFs::root_is_folder() {
  if (!root_fd_) return false;
  struct stat held {}, now {};
  if (::fstat(root_fd_.get(), &held) != 0 || ::stat(root_.c_str(), &now) != 0) return false;
  return S_ISDIR(now.st_mode) && held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

FsResult<core::UniqueFd> RootedFs::open_folder(std::string_view path, bool readable) {
  if (!root_fd_) return fail(fs_error(root_error_ ? root_error_ : ENOENT));
  if (!is_clean_relative(path)) return fail(fs_error(EINVAL));
  const int flags = (readable ? O_RDONLY : O_PATH) | O_DIRECTORY;
  core::UniqueFd fd(open_beneath(root_fd_.get(), path.empty() ? std::string(".") : std::string(path), flags));
  if (!fd) return fail(last_error());
  return fd;
}

FsResult<core::UniqueFd> RootedFs::open_parent(std::string_view path, std::string& leaf) {
  if (path.empty() || !is_clean_relative(path)) return fail(fs_error(EINVAL));
  const auto slash = path.rfind('/');
  leaf.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return open_folder(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash), false);
}

FsResult<FsStat> RootedFs::stat(std::string_view path) {
  struct statx stx {};
  if (path.empty()) {
    // The root as opened, with its birth time: what tells the pair's folder from a copy.
    if (!root_fd_) return fail(fs_error(root_error_ ? root_error_ : ENOENT));
    if (::statx(root_fd_.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0)
      return fail(last_error());
    return stat_of(stx, birth_device_);
  }
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return fail(parent.error());
  if (::statx(parent->get(), leaf.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxWanted, &stx) != 0)
    return fail(last_error());
  return stat_of(stx, birth_device_);
}

FsResult<std::vector<FsEntry>> RootedFs::list(std::string_view path) {
  auto folder = open_folder(path, true);
  if (!folder) return fail(folder.error());
  const int fd = folder->get();
  // The kernel's records land in one buffer on this thread's stack: a DIR stream takes a
  // fresh 32 KiB heap block per folder, which on a busy heap is cold memory every time.
  alignas(alignof(dirent64)) char records[32768];
  std::vector<FsEntry> entries;
  entries.reserve(32);
  for (;;) {
    const ssize_t filled = ::getdents64(fd, records, sizeof records);
    if (filled < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (filled == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
      unsigned short length = 0;
      std::memcpy(&length, records + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* name_bytes = records + at + offsetof(dirent64, d_name);
      at += length;
      const std::string_view name(name_bytes);
      if (name == "." || name == "..") continue;
      // statx in place of lstat: the same one call, with the birth time that tells the item apart.
      struct statx st {};
      if (::statx(fd, name_bytes, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxWanted, &st) != 0) {
        if (errno == ENOENT) continue;  // gone between the listing and the look
        return fail(last_error());
      }
      entries.push_back(FsEntry{std::string(name), stat_of(st, birth_device_)});
    }
  }
  return entries;
}

FsResult<void> RootedFs::make_folders(std::string_view path) {
  if (!is_clean_relative(path)) return fail(fs_error(EINVAL));
  // Made one name at a time, a folder could lie deeper than any whole path reaches (openat2 takes
  // PATH_MAX bytes at most): every later scan would fail on it.
  if (path.size() >= PATH_MAX) return fail(fs_error(ENAMETOOLONG));
  auto current = open_folder({}, false);
  if (!current) return fail(current.error());
  core::UniqueFd dir = std::move(current.value());
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(last_error());
    core::UniqueFd next(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(errno == ENOTDIR ? fs_error(ENOTDIR) : last_error());
    dir = std::move(next);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

FsResult<void> RootedFs::rename(std::string_view from, std::string_view to, bool replace) {
  std::string from_leaf, to_leaf;
  auto from_dir = open_parent(from, from_leaf);
  if (!from_dir) return fail(from_dir.error());
  auto to_dir = open_parent(to, to_leaf);
  if (!to_dir) return fail(to_dir.error());
  const unsigned flags = replace ? 0u : RENAME_NOREPLACE;
  if (::renameat2(from_dir->get(), from_leaf.c_str(), to_dir->get(), to_leaf.c_str(), flags) == 0) return {};
  if (replace || errno != EINVAL) return fail(last_error());
  return rename_without_replacing(*this, from, to);
}

FsResult<void> RootedFs::move_by_link(std::string_view from, std::string_view to) {
  std::string from_leaf, to_leaf;
  auto from_dir = open_parent(from, from_leaf);
  if (!from_dir) return fail(from_dir.error());
  auto to_dir = open_parent(to, to_leaf);
  if (!to_dir) return fail(to_dir.error());
  if (::linkat(from_dir->get(), from_leaf.c_str(), to_dir->get(), to_leaf.c_str(), 0) != 0) return fail(last_error());
  ::unlinkat(from_dir->get(), from_leaf.c_str(), 0);
  return {};
}

FsResult<FsStat> RootedFs::claim(std::string_view path, bool folder) {
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return fail(parent.error());
  core::UniqueFd made;
  if (folder) {
    if (::mkdirat(parent->get(), leaf.c_str(), 0777) != 0) return fail(last_error());
    made.reset(::openat(parent->get(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  } else {
    made.reset(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (!made) return fail(last_error());
  // As `stat` reports an item (the inode number only where it lasts), so that a later look at the
  // name tells whether it still holds the claim.
  struct statx stx {};
  if (::statx(made.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0) return fail(last_error());
  return stat_of(stx, birth_device_);
}

FsResult<void> RootedFs::unclaim(std::string_view path, bool folder) {
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return fail(parent.error());
  if (::unlinkat(parent->get(), leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0) return fail(last_error());
  return {};
}

FsResult<core::UniqueFd> RootedFs::open_read(std::string_view path) {
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return fail(parent.error());
  // Non-blocking so that a FIFO put in place of a file cannot hold the pass.
  core::UniqueFd fd(::openat(parent->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode)) return fail(fs_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

FsResult<core::UniqueFd> RootedFs::open_write(std::string_view path) {
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return fail(parent.error());
  core::UniqueFd fd(
      ::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return fail(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode)) return fail(fs_error(EINVAL));
  if (::ftruncate(fd.get(), 0) != 0) return fail(last_error());
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

FsResult<void> RootedFs::sync_file(int fd) {
  if (::fdatasync(fd) != 0 && errno != EINVAL) return fail(last_error());
  return {};
}

FsResult<void> RootedFs::remove_tree(std::string_view path) {
  std::string leaf;
  auto parent = open_parent(path, leaf);
  if (!parent) return parent.error().not_found() ? FsResult<void>{} : FsResult<void>(fail(parent.error()));
  if (::unlinkat(parent->get(), leaf.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return fail(last_error());
  // A folder: empty it level by level without recursion, never passing through a link.
  struct Level {
    std::unique_ptr<DIR, int (*)(DIR*)> dir{nullptr, &::closedir};
  };
  std::vector<Level> stack;
  std::vector<std::string> names{leaf};
  std::vector<int> parents{parent->get()};
  auto open_level = [&](int at, const std::string& name) -> FsResult<void> {
    core::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(last_error());
    Level level;
    level.dir.reset(::fdopendir(fd.get()));
    if (!level.dir) return fail(last_error());
    (void)fd.release();  // the DIR owns it now
    stack.push_back(std::move(level));
    return {};
  };
  if (auto opened = open_level(parent->get(), leaf); !opened) return opened;
  while (!stack.empty()) {
    Level& top = stack.back();
    const int top_fd = ::dirfd(top.dir.get());
    errno = 0;
    const dirent* d = ::readdir(top.dir.get());
    if (d) {
      const std::string name(d->d_name);
      if (name == "." || name == "..") continue;
      if (::unlinkat(top_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR && errno != EPERM) return fail(last_error());
      if (auto opened = open_level(top_fd, name); !opened) return opened;
      names.push_back(name);
      parents.push_back(top_fd);
      continue;
    }
    if (errno != 0) return fail(last_error());
    stack.pop_back();
    const std::string name = names.back();
    const int at = parents.back();
    names.pop_back();
    parents.pop_back();
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(last_error());
  }
  return {};
}

}  // namespace varnisk::sync
