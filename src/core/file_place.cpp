/*
 * Moves a finished file to a name without overwriting what stands there, and opens the private
 * folder used until then. move_to_reserved_name() clears the caller's placeholder, then tries one
 * candidate name after another through place_at(). That tries a rename, then a hard link, then a
 * copy, and answers Taken to go on to the next name or Failed to stop. Failures travel as errno
 * values, so each is read before another system call can change it.
 */
#include "core/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/atomic_file.h"
#include "core/numbered_name.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace varnisk::core {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxPlacedNumber = 999;

enum class Placing { Placed, Taken, Failed };

struct PlaceStep {
  Placing outcome;
  std::string error;
};

PlaceStep place_failed(int code) { return {Placing::Failed, system_error_text(code)}; }

bool copy_by_read_and_write(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!write_fully(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

// With null offsets both descriptors' own positions advance, so each round, and the read and write
// fallback too, goes on where the last one ended. The size is only a cap of 1 GiB per call; 0
// means the end of the input.
bool copy_whole_content(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot copy in place: the same bytes, read and written.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return copy_by_read_and_write(in, out);
    return false;
  }
}

// A copy of `from` in a file created at `name` in `dir` as nothing else can be: exclusively,
// never through a link.
PlaceStep copy_into_new_file(const fs::path& from, int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before the check below can refuse it.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return place_failed(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return place_failed(errno);
  if (!S_ISREG(info.st_mode)) return {Placing::Failed, std::string(kNotARegularFile)};
  UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777));
  if (!out) return errno == EEXIST ? PlaceStep{Placing::Taken, {}} : place_failed(errno);
  const bool copied = copy_whole_content(in.get(), out.get());
  const int copy_error = errno;
  // A delayed write error may show only at close, so a failed close counts as a failed copy.
  // release() gives the descriptor up first, or the destructor would close it twice.
  if (!copied || ::close(out.release()) != 0) {
    // Chosen before the unlink, which may change errno. The source is removed only after a
    // complete copy, so a failure here leaves it whole.
    const int error = copied ? errno : copy_error;
    ::unlinkat(dir, name.c_str(), 0);
    return place_failed(error);
  }
  ::unlink(from.c_str());
  return {Placing::Placed, {}};
}

// `from` at `name` in `dir`, unless something stands there.
PlaceStep place_at(const fs::path& from, int dir, const std::string& name) {
  // The kernel checks the name and moves the file in one step, so nothing can appear at the name
  // in between.
  if (::renameat2(AT_FDCWD, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return {Placing::Placed, {}};
  switch (errno) {
    case EEXIST:
      return {Placing::Taken, {}};
    case EXDEV:
      return copy_into_new_file(from, dir, name);
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      break;  // no rename that keeps an existing name here: a hard link never replaces one either
    default:
      return place_failed(errno);
  }
  if (::linkat(AT_FDCWD, from.c_str(), dir, name.c_str(), 0) == 0) {
    ::unlink(from.c_str());
    return {Placing::Placed, {}};
  }
  if (errno == EEXIST) return {Placing::Taken, {}};
  // These mean that no hard link can be made here, for example because the file system has none or
  // the file has reached its link limit; a copy may still work.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) {
    return copy_into_new_file(from, dir, name);
  }
  return place_failed(errno);
}

// The size counts as well as the identity: a placeholder that has been written to holds data and
// is no longer given up.
bool is_own_placeholder(const fs::path& path, FileIdentity placeholder) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
         FileIdentity{info.st_dev, info.st_ino} == placeholder;
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

Result<UniqueFd> open_private_folder_at(int dir, const std::string& name, const std::string& shown) {
  // An existing entry is let through here; the open and the checks on its descriptor decide
  // whether it will do.
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir " + shown));
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno_text(shown));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text(shown));
  // Comes before the chmod, since a privileged process could otherwise change the mode of another
  // user's folder.
  if (info.st_uid != ::geteuid()) return fail("not the user's own folder: " + shown);
  // The mask takes in group, other, setuid, setgid and sticky bits: 0750 leaves 0050 and is reset,
  // 0700 leaves 0 and needs no call.
  if ((info.st_mode & 07077) != 0 && ::fchmod(fd.get(), 0700) != 0) return fail(errno_text("chmod " + shown));
  return fd;
}

Status prepare_private_folder(const fs::path& folder) {
  auto opened = open_private_folder_at(AT_FDCWD, folder.string(), folder.string());
  if (!opened) return fail(opened.error());
  return {};
}

Result<fs::path> move_to_reserved_name(const fs::path& from, const fs::path& reserved,
                                       std::optional<FileIdentity> placeholder) {
  const fs::path folder = reserved.parent_path();
  const std::string name = reserved.filename().string();
  // A bare file name has an empty parent, which means the working folder. The open descriptor
  // holds all attempts below to the same folder, even if its path is renamed meanwhile.
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(system_error_text(errno));
  // Only the caller's own empty file gives way; whatever took its place stays.
  if (placeholder && is_own_placeholder(reserved, *placeholder)) ::unlinkat(dir.get(), name.c_str(), 0);
  // Zero stands for the plain name. With "x.pdf" and "x (1).pdf" taken, the file lands at n = 2 as
  // "x (2).pdf"; when 999 is taken too, the answer is the text for EEXIST.
  for (int n = 0; n <= kMaxPlacedNumber; ++n) {
    const std::string candidate = n == 0 ? name : numbered_name(name, n);
    const PlaceStep step = place_at(from, dir.get(), candidate);
    if (step.outcome == Placing::Placed) return folder / candidate;
    if (step.outcome == Placing::Failed) return fail(step.error);
  }
  return fail(system_error_text(EEXIST));
}

void remove_placeholder(const fs::path& reserved, FileIdentity placeholder) {
  if (is_own_placeholder(reserved, placeholder)) ::unlink(reserved.c_str());
}

}  // namespace varnisk::core
