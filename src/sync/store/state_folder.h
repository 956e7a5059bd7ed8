#pragma once
// The files of the pairs' state folder, as the store opens them: never through a link, never
// waiting on a FIFO or a device, and only a regular file.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace varnisk::sync {

// A state folder's file opened for reading. `failure` says why not ("a link", "not a regular
// file", the system's text); empty with no descriptor: missing.
struct StateFileFd {
  core::UniqueFd fd;
  std::uint64_t size = 0;
  std::string failure;
};
StateFileFd open_state_file(const std::filesystem::path& path);
// Up to `size` bytes of an open file from `at` (fewer at its end); false on a read error (errno).
bool read_state_file_at(int fd, std::uint64_t at, std::size_t size, std::string& out);

// Removes the temporary files that saves of `state_file` left beside it when they were cut short
// (only the names the atomic writer makes for it, only regular files, never through a link; the
// journal of moves stays). For a pair's start, when no save of its state runs; a failure is
// ignored.
void remove_leftover_temp_files(const std::filesystem::path& state_file);

// Removes a removed pair's state file, the journal of moves beside it and the temporary files of
// its saves (never a link's target); a failure is ignored.
void remove_pair_state(const std::filesystem::path& state_file);

}  // namespace varnisk::sync
