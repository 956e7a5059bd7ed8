#include "core/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnisk::core {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_and_sync(const std::filesystem::path& temp, const std::function<Status(const ChunkWriter&)>& produce) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error(errno));
  if (Status written = produce([&](std::string_view bytes) { return write_all(fd.get(), bytes); }); !written)
    return written;
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  if (::close(fd.release()) != 0) return fail(os_error(errno));  // a deferred write error shows here
  return {};
}

// Makes the rename itself durable. File systems that cannot sync a folder
// (EINVAL) have nothing more to do.
Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(os_error(errno));
  return {};
}

void refresh_backup(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::filesystem::path backup = path;
  backup += ".bak";
  // A failed backup never stops the write itself.
  std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool keep_backup) {
  return write_file_atomic_from(path, [bytes](const ChunkWriter& write) { return write(bytes); }, keep_backup);
}

Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              bool keep_backup) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  }
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (Status written = write_and_sync(temp, produce); !written) return written;
  if (keep_backup) refresh_backup(path);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  return sync_folder(folder);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace varnisk::core
