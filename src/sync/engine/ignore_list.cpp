/*
 * Compiles ignore lines into patterns and tells whether a path matches one. The defaults, the
 * policy's lines and the pair's lines form one list in which a single match is enough; no line can
 * take another back. is_ignored_path compares a pattern's fixed start and end first and runs
 * glob_match only on texts that pass. Case is ignored because patterns and texts are both lowered
 * beforehand; glob_match itself compares bytes as given.
 */
#include "sync/engine/ignore_list.h"

#include <array>

#include "core/text.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {
namespace {

constexpr std::array<std::string_view, 14> kDefaults = {
    ".DS_Store", "Thumbs.db", "desktop.ini", "~$*",           ".~lock.*#",
    "*.tmp",     "*.part",    "*.crdownload", "*.swp",        ".varnisk-sync/",
    ".Trash-*/", "$RECYCLE.BIN/", "System Volume Information/", ".~varnisk-*"};

// "**/" is one wildcard: it also stands for nothing, "/" included.
void set_literal_ends(IgnorePattern& p) {
  const std::string_view text = p.pattern;
  const std::size_t first = text.find_first_of("*?");
  p.has_wildcard = first != std::string_view::npos;
  if (!p.has_wildcard) return;
  std::size_t after_last = text.find_last_of("*?") + 1;
  if (after_last >= 2 && text.substr(after_last - 2).starts_with("**/")) ++after_last;
  p.head_size = first;
  p.tail_size = text.size() - after_last;
}

// What a text must be to match `p` at all.
bool may_match(const IgnorePattern& p, std::string_view text) {
  if (!p.has_wildcard) return text == p.pattern;
  // The length test keeps head and tail from sharing bytes: "ab*ba" needs 4 bytes, though "aba"
  // starts and ends as required.
  return text.size() >= p.head_size + p.tail_size && text.starts_with(p.head()) && text.ends_with(p.tail());
}

void compile_line(std::string_view line, IgnoreList& list) {
  line = core::trim_unicode_white_space(line);
  if (line.empty() || line.size() > 200 || line.front() == '#') return;
  IgnorePattern pattern;
  pattern.dir_only = line.back() == '/';
  while (!line.empty() && line.back() == '/') line.remove_suffix(1);
  while (line.starts_with("./")) line.remove_prefix(2);
  // The slash is looked for after trailing ones are gone but before leading ones are: "build/"
  // stays a name pattern for any depth, while "/build" is anchored and matches only at the root.
  pattern.anchored = line.find('/') != std::string_view::npos && !line.starts_with("**/");
  while (line.starts_with('/')) line.remove_prefix(1);
  pattern.pattern = full_lower(line);
  set_literal_ends(pattern);
  list.any_path_pattern |= pattern.anchored || pattern.pattern.find('/') != std::string::npos;
  list.patterns.push_back(std::move(pattern));
}

}  // namespace

std::span<const std::string_view> default_ignore_lines() { return kDefaults; }

IgnoreList compile_ignore_list(std::span<const std::string> policy_lines, std::span<const std::string> pair_lines) {
  IgnoreList list;
  for (const auto line : kDefaults) compile_line(line, list);
  for (const auto& line : policy_lines) compile_line(line, list);
  for (const auto& line : pair_lines) compile_line(line, list);
  return list;
}

bool is_ignored_path(const IgnoreList& list, std::string_view path, bool is_dir) {
  // Most patterns look at the name alone; the whole path is lowered only when one needs it.
  const auto slash = path.rfind('/');
  const std::string name = full_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string whole_path;
  for (const auto& p : list.patterns) {
    // The parents of `path` are not tried, so a folder pattern such as "build/" does not match a
    // file inside that folder.
    if (p.dir_only && !is_dir) continue;
    const bool whole = p.anchored || p.pattern.find('/') != std::string::npos;
    if (whole && whole_path.empty()) whole_path = full_lower(path);
    const std::string_view text = whole ? std::string_view(whole_path) : std::string_view(name);
    if (may_match(p, text) && glob_match(p.pattern, text)) return true;
  }
  return false;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  bool have_star = false, star_double = false;
  std::size_t star_after = 0, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      const bool dbl = p + 1 < pattern.size() && pattern[p + 1] == '*';
      std::size_t after = p + (dbl ? 2 : 1);
      if (dbl && after < pattern.size() && pattern[after] == '/') ++after;
      have_star = true;
      star_double = dbl;
      star_after = after;
      star_text = t;
      p = after;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == text[t] || (pattern[p] == '?' && text[t] != '/'))) {
      ++p;
      ++t;
      continue;
    }
    if (!have_star) return false;
    if (!star_double && text[star_text] == '/') return false;
    // The last star takes one more byte and the rest is tried again: for "*.tmp" on "a.b.tmp" it
    // first takes "a", fails where "t" meets "b", and grows to "a.b".
    p = star_after;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars stand for nothing; any other leftover pattern byte means the text ended too
  // soon.
  return p == pattern.size();
}

}  // namespace varnisk::sync
