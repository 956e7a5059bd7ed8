#pragma once
// A pair's ignore list: the names that are never synchronised. Compiled once when a pair's
// loop starts from the fixed defaults, the policy's lines and the pair's own lines; read by
// every scan, by the comparison (which leaves ignored paths alone on both sides) and by the
// pair's watcher.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::sync {

struct IgnorePattern {
  std::string pattern;  // lower-cased
  bool dir_only = false;
  bool anchored = false;  // matched against the whole relative path
  // The bytes every matching text starts and ends with (the pattern's parts before its first
  // and after its last wildcard), or the whole text for a pattern without one: most texts are
  // told apart by them without matching. Set by `compile_ignore_list`.
  std::string_view head() const { return std::string_view(pattern).substr(0, head_size); }
  std::string_view tail() const { return std::string_view(pattern).substr(pattern.size() - tail_size); }
  bool has_wildcard = true;
  std::size_t head_size = 0;
  std::size_t tail_size = 0;
  bool operator==(const IgnorePattern& other) const {
    return pattern == other.pattern && dir_only == other.dir_only && anchored == other.anchored;
  }
};

struct IgnoreList {
  std::vector<IgnorePattern> patterns;
  bool any_path_pattern = false;  // some pattern is matched against the whole path
};

// The 14 lines every list starts with.
std::span<const std::string_view> default_ignore_lines();

IgnoreList compile_ignore_list(std::span<const std::string> policy_lines, std::span<const std::string> pair_lines);

bool is_ignored_path(const IgnoreList& list, std::string_view path, bool is_dir);

// "*" covers any run without "/", "**" any run with it ("**/" also takes its "/"), "?" one
// byte other than "/"; matched byte by byte.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace varnisk::sync
