#pragma once
// The download's progress as the status shows it: a whole percent while the server
// announced a size (a size of 0 counts as none), null otherwise. The status changes
// only when the percent, or whether the size is known, changes: at most 101 times
// for a package of announced size.
#include <cstdint>
#include <optional>

namespace varnisk::update {

class DownloadProgress {
 public:
  void announce(std::optional<std::uint64_t> total) { total_ = total; }
  // After `length` more bytes: the percent to show (none: size unknown) when the status
  // should change, nothing when it should stay.
  std::optional<std::optional<std::uint8_t>> add(std::uint64_t length);

 private:
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  bool last_known_ = false;
  std::optional<std::uint8_t> last_percent_;
};

}  // namespace varnisk::update
