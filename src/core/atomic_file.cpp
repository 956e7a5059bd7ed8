#include "core/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnisk::core {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

Status write_all(int fd, std::string_view bytes) {
  if (auto written = write_fully(fd, bytes); !written) return fail(os_error(written.error()));
  return {};
}

constexpr char kTempLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTempRandomSize = 8;

// "<path>.{8 random letters}.tmp".
std::filesystem::path random_temp_name(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix = ".";
  for (std::size_t i = 0; i < kTempRandomSize; ++i) suffix += kTempLetters[random() % (sizeof kTempLetters - 1)];
  std::filesystem::path name = path;
  name += suffix + ".tmp";
  return name;
}

// A file of our own beside `path`: a fresh name, created exclusively and never through a
// symlink, with the options' mode (the user's alone by default). Removed again unless it
// is renamed.
class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& path, const AtomicWriteOptions& options) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path name =
          options.temp_name ? path.parent_path() / options.temp_name() : random_temp_name(path);
      UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
      if (fd) return TempFile(std::move(name), std::move(fd));
      if (errno != EEXIST) return fail(os_error(errno));
    }
    return fail(os_error(EEXIST));
  }
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Writes what `produce` hands over, forces it to disk when `sync` and closes the file.
  Status write_and_sync(const std::function<Status(const ChunkWriter&)>& produce, bool sync = true) {
    if (Status written = produce([this](std::string_view bytes) { return write_all(fd_.get(), bytes); }); !written)
      return written;
    if (sync && ::fsync(fd_.get()) != 0) return fail(os_error(errno));
    if (::close(fd_.release()) != 0) return fail(os_error(errno));  // a deferred write error shows here
    return {};
  }
  int fd() const { return fd_.get(); }
  // Moves the file over `target` (a symlink there is replaced, never followed).
  Status rename_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error(errno));
    path_.clear();
    return {};
  }

 private:
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// The current content of a regular file, copied through a temporary file of our own to
// "<path>.bak". A symlink at `path` (or anything but a regular file) gets no backup: its
// target is none of ours to copy. A failed backup never stops the write itself.
void refresh_backup(const std::filesystem::path& path) {
  UniqueFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return;
  struct stat st {};
  if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::filesystem::path backup = path;
  backup += ".bak";
  auto copy = TempFile::create(backup, AtomicWriteOptions{});
  if (!copy) return;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!write_all(copy->fd(), std::string_view(buffer, static_cast<std::size_t>(n)))) return;
  }
  if (!copy->write_and_sync([](const ChunkWriter&) { return Status{}; })) return;
  (void)copy->rename_to(backup);
}

AtomicWriteOptions with_backup(bool keep_backup) {
  AtomicWriteOptions options;
  options.keep_backup = keep_backup;
  return options;
}

}  // namespace

Result<void, int> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// File systems that cannot sync a folder (EINVAL) have nothing more to do.
Status force_folder_to_disk(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(os_error(errno));
  return {};
}

bool is_temp_file_name_of(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + 1 + kTempRandomSize + 4 || !name.starts_with(target) || !name.ends_with(".tmp"))
    return false;
  const std::string_view random = name.substr(target.size(), 1 + kTempRandomSize);
  return random[0] == '.' &&
         random.substr(1).find_first_not_of(std::string_view(kTempLetters, sizeof kTempLetters - 1)) == std::string_view::npos;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool keep_backup) {
  return write_file_atomic(path, bytes, with_backup(keep_backup));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  return write_file_atomic_from(path, [bytes](const ChunkWriter& write) { return write(bytes); }, options);
}

Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              bool keep_backup) {
  return write_file_atomic_from(path, produce, with_backup(keep_backup));
}

Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              const AtomicWriteOptions& options) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && options.create_folders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  }
  auto temp = TempFile::create(path, options);
  if (!temp) return fail(temp.error());
  if (Status written = temp->write_and_sync(produce, options.sync_content); !written) return written;
  if (options.keep_backup) refresh_backup(path);
  if (Status moved = temp->rename_to(path); !moved) return moved;
  return options.sync_folder ? force_folder_to_disk(folder) : Status{};
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, LinkAtName link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == LinkAtName::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  // Reads wait for the disk as any file's do (a network file system may honour the flag).
  if (const int open_flags = ::fcntl(fd.get(), F_GETFL); open_flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, open_flags & ~O_NONBLOCK);
  }
  return fd;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes, LinkAtName link) {
  auto fd = open_regular_file(path, link);
  if (!fd) return fail(fd.error());
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return fail(os_error(EFBIG));
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace varnisk::core
