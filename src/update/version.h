#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and
// their precedence: a manifest describes an update only when its version is newer.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// None for a text that is not a semantic version (no leading "v", no leading zeros).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order; the build part is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace varnisk::update
