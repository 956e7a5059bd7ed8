#pragma once
// The update package: a gzip-compressed ustar archive of one top folder, the
// self-contained install. Unpacking writes only below the folder it is given:
// member paths are checked component by component, only plain files and
// folders are made (never links or devices), files are created exclusively and
// nothing is opened through a symlink.
#include <cstdint>

#include "update/update_error.h"

namespace varnisk::update {

struct ArchiveLimits {
  std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
  std::uint32_t max_members = 100000;
  std::uint32_t max_depth = 64;
};

// Reads the archive from `archive_fd` (from its current position) into the empty
// folder `into_fd`, dropping the top folder that every member shares. A malformed
// or unsupported archive is a server failure; a file-system error is other.
UpdateStatusResult unpack_package(int archive_fd, int into_fd, const ArchiveLimits& limits = {});

}  // namespace varnisk::update
