#pragma once
// Whole-file replacement for the program's data files: a reader sees the old
// content or the new one, never a half-written file, even across a power cut.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace varnisk::core {

// Writes a temporary file beside `path` ("<path>.{random}.tmp", created exclusively,
// never through a symlink, mode 0600), forces it to disk, optionally copies the
// current file to "<path>.bak" (only a regular file: a symlink's target is never
// copied), renames the temporary file over `path` and forces the folder entry to
// disk. Missing parent folders are created. On failure the temporary file is
// removed and the error is the operating system's text of the step that failed;
// nothing is logged.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool keep_backup);

// The same for content made piece by piece (large files never held whole): `produce` hands
// each piece to the writer it is given; a failure of either ends the write, and the target
// keeps its old content.
using ChunkWriter = std::function<Status(std::string_view)>;
Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              bool keep_backup);

// What a caller outside the data files changes; the defaults are the data files' own.
struct AtomicWriteOptions {
  bool keep_backup = false;
  // The new file's mode before the umask: 0600 keeps it the user's alone; a file the user
  // saves for himself takes 0666 as any program's would.
  mode_t mode = 0600;
  // False for a cache: the content is not forced to disk before the rename.
  bool sync_content = true;
  // Whether the rename is forced to disk too; false for a cache, and for a folder that is the
  // user's, which the program may write into without being allowed to open it.
  bool sync_folder = true;
  // False: a missing parent folder fails the write instead of being created.
  bool create_folders = true;
  // The temporary file's name in the target's folder, asked again while a name is taken
  // (at most 100 times); unset: "<path>.{random}.tmp".
  std::function<std::string()> temp_name;
};
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options);
Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              const AtomicWriteOptions& options);

// Writes all of `bytes` to an open file: a short write goes on, an interrupted one is
// repeated. The error is the errno of the write that failed.
Result<void, int> write_fully(int fd, std::string_view bytes);

// Makes a rename into `folder`, or a file created there, durable.
Status force_folder_to_disk(const std::filesystem::path& folder);

// Whether `name` is one of the temporary files the writes above make beside a file named
// `target` ("{target}.{8 letters or digits}.tmp"), left behind when a write was cut short.
bool is_temp_file_name_of(std::string_view name, std::string_view target);

// Far above any data file of ours; a larger file is refused rather than read into memory.
inline constexpr std::size_t kMaxDataFileBytes = 16u << 20;

// Whether a link standing at the file's own name is followed. The program never makes one
// beside its own files, so there a link is refused; a file the administrator or the system
// names (the policy, a certificate file, /etc/hostname) may be one.
enum class LinkAtName { Refuse, Follow };

// The whole content of a regular file, or the operating system's error text (EFBIG past
// `max_bytes`). Anything else at the path (a FIFO, a device, a folder) is refused at once,
// never waited on: the open does not block and the file's kind is checked on what was opened.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxDataFileBytes,
                                    LinkAtName link = LinkAtName::Refuse);

inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Opens `path` for reading without waiting (a FIFO or a device answers at once) and keeps it
// only when it is a regular file: what every reader of a file the program did not write
// itself a moment ago opens it with. The error is the operating system's text, or "not a
// regular file".
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, LinkAtName link);

}  // namespace varnisk::core
