/*
 * Opens, reads and removes state files through direct system calls. open_state_file checks a file
 * through its own descriptor, and read_state_file_at then reads ranges from an open descriptor by
 * offset, leaving its file position alone. remove_pair_state unlinks the state and its journal,
 * then leaves the temporary files to remove_leftover_temp_files.
 */
#include "sync/store/state_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/text.h"
#include "sync/store/move_journal.h"

namespace varnisk::sync {

StateFileFd open_state_file(const std::filesystem::path& path) {
  StateFileFd out;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before fstat could
  // reject it.
  out.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!out.fd) {
    if (errno == ELOOP) out.failure = "a link";
    else if (errno != ENOENT) out.failure = core::system_error_text(errno);
    return out;
  }
  if (::fstat(out.fd.get(), &st) != 0) out.failure = core::system_error_text(errno);
  else if (!S_ISREG(st.st_mode)) out.failure = "not a regular file";
  else out.size = static_cast<std::uint64_t>(st.st_size);
  if (!out.failure.empty()) out.fd.reset();
  return out;
}

bool read_state_file_at(int fd, std::uint64_t at, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t got = 0;
  // pread may return less than asked, so the loop continues until `size` or the end: asking for
  // 100 bytes at 60 of an 80-byte file leaves 20 in `out`.
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

void remove_leftover_temp_files(const std::filesystem::path& state_file) {
  const std::filesystem::path folder = state_file.parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the listing owns fd, so closedir closes it; only a failed fdopendir leaves it to be
  // closed by hand.
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  const std::string target = state_file.filename().string();
  while (const dirent* entry = ::readdir(listing)) {
    if (!core::is_temp_file_name_of(entry->d_name, target)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

void remove_pair_state(const std::filesystem::path& state_file) {
  (void)::unlink(state_file.c_str());
  (void)::unlink(move_journal_path(state_file).c_str());
  remove_leftover_temp_files(state_file);
}

}  // namespace varnisk::sync
