/*
 * Turns file content into SHA-256 hex digests, for one file or for many across threads. Both ways
 * read through sha256_of_fd and fill the caller's cache; the threaded one collects its digests
 * apart and stores them at the end.
 */
#include "sync/engine/content_hash.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace varnisk::sync {

Result<std::string, FsError> sha256_of_fd(int fd) {
  Sha256 digest;
  std::vector<char> buffer(kHashChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return digest.finish_hex();
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs_error(errno));
    }
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

Result<std::string, SyncError> local_file_sha256(LocalFs& fs, std::string_view path, HashCache& cache) {
  // A hit is returned without opening the file, so a cache kept past an edit would give the old
  // digest. Failures are not stored.
  if (auto known = cache.find(path); known != cache.end()) return known->second;
  auto fd = fs.open_read(path);
  if (!fd) return fail(sync_error_from_io(fd.error().text));
  auto hex = sha256_of_fd(fd->get());
  if (!hex) return fail(sync_error_from_io(hex.error().text));
  cache.emplace(std::string(path), hex.value());
  return std::move(hex.value());
}

void hash_files_side_by_side(LocalFs& fs, const std::vector<std::string>& paths, HashCache& cache, unsigned threads) {
  // One slot per path: each index from `next` goes to one thread, so the slots need no lock. The
  // cache has none either and is written only after the joins.
  std::vector<std::optional<std::string>> digests(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      auto fd = fs.open_read(paths[i]);
      if (!fd) continue;
      if (auto hex = sha256_of_fd(fd->get())) digests[i] = std::move(hex.value());
    }
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread works too: 4 threads and 2 paths start one
  // helper.
  for (unsigned i = 1; i < threads && i < paths.size(); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; the rest is hashed here
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (digests[i]) cache.insert_or_assign(paths[i], std::move(*digests[i]));
}

}  // namespace varnisk::sync
