#pragma once
// SHA-256 of content: a streaming digest for transfers, and the hash of a local file with
// the pass's cache (each file is read at most once per phase of a pass).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sha256.h"
#include "sync/engine/local_fs.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

using Sha256 = core::Sha256;

// Relative path (as on disk) -> hex digest, for one phase of one pass.
using HashCache = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kHashChunk = 65536;

// The digest of the file at `path`, read in 64 KiB chunks; remembered in `cache`.
Result<std::string, SyncError> local_file_sha256(LocalFs& fs, std::string_view path, HashCache& cache);

// Hashes the files at `paths` (as on disk) on up to `threads` threads of their own, all
// joined before it returns, and remembers each digest in `cache`. A file that fails is left
// out, so whoever asks for it later meets the failure itself. `fs` must allow use from
// several threads at once.
void hash_files_side_by_side(LocalFs& fs, const std::vector<std::string>& paths, HashCache& cache, unsigned threads);

// Reads the whole of `fd` through the digest.
Result<std::string, FsError> sha256_of_fd(int fd);

}  // namespace varnisk::sync
