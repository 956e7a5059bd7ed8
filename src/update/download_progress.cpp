#include "update/download_progress.h"

#include <algorithm>
#include <limits>

namespace varnisk::update {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t saturating_times_100(std::uint64_t a) { return a > kMax / 100 ? kMax : a * 100; }

}  // namespace

std::optional<std::optional<std::uint8_t>> DownloadProgress::add(std::uint64_t length) {
  received_ = saturating_add(received_, length);
  const bool known = total_ && *total_ != 0;
  std::optional<std::uint8_t> percent;
  if (known) percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(saturating_times_100(received_) / *total_, 100));
  if (!known && !last_known_) return std::nullopt;
  if (known == last_known_ && percent == last_percent_) return std::nullopt;
  last_known_ = known;
  last_percent_ = percent;
  return percent;
}

}  // namespace varnisk::update
