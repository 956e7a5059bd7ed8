#pragma once
// Whole-file replacement for the program's data files: a reader sees the old
// content or the new one, never a half-written file, even across a power cut.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::core {

// Writes "<path>.tmp", forces it to disk, optionally copies the current file to
// "<path>.bak", renames the temporary file over `path` and forces the folder
// entry to disk. Missing parent folders are created. The error is the
// operating system's text of the first step that failed; nothing is logged.
// Callers must not overlap writes of the same path (they share the ".tmp" name).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool keep_backup);

// The same for content made piece by piece (large files never held whole): `produce` hands
// each piece to the writer it is given; a failure of either ends the write, and the target
// keeps its old content.
using ChunkWriter = std::function<Status(std::string_view)>;
Status write_file_atomic_from(const std::filesystem::path& path, const std::function<Status(const ChunkWriter&)>& produce,
                              bool keep_backup);

// The whole content of a file, or the operating system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace varnisk::core
