/*
 * Chooses, cleans and reserves the name a download is saved under. download_file_name picks a raw
 * name from what was proposed or from the URL, and clean_download_name makes it a plain file name.
 * reserve_download_path joins folder and name without checking either, so the name must be cleaned
 * and the folder made by ensure_download_folder beforehand.
 */
#include "shell/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <cerrno>
#include <filesystem>

#include "core/numbered_name.h"
#include "core/text.h"

namespace varnisk::shell {
namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr int kMaxNumber = 999;

bool is_dropped(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || core::is_bidi_override_or_isolate(cp)) return true;
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// An invalid byte becomes the replacement character.
std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(core::next_code_point(text, pos));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) core::append_utf8(out, cp);
  return out;
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Gives the percent-encoded text, so "a%20b.pdf" stays as written and an encoded slash cannot
// split the name. The query is not part of the path; a path ending in "/" gives an empty segment.
std::string last_url_segment(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return {};
  const std::string_view path = parsed->encoded_path();
  if (!path.starts_with('/')) return {};  // no hierarchical path
  return std::string(file_name_of(path));
}

}  // namespace

std::string download_file_name(std::string_view proposed_path, std::string_view source_url) {
  // The decode and encode round trip leaves valid UTF-8 whatever bytes came in. A path ending in
  // "/" has no file name and falls through to the URL.
  if (auto name = encode(decode(file_name_of(proposed_path))); !name.empty() && name != "." && name != "..") {
    return name;
  }
  if (auto segment = last_url_segment(source_url); !segment.empty()) return segment;
  return std::string(kDefaultDownloadName);
}

std::string clean_download_name(std::string_view name) {
  std::u32string kept;
  std::size_t kept_bytes = 0;
  for (char32_t cp : decode(name)) {
    if (kept.size() == kMaxNameChars) break;
    if (is_dropped(cp)) continue;
    // A whole character or none: the cut never leaves part of one.
    const std::size_t size = encode(std::u32string_view(&cp, 1)).size();
    // Stops at the first character that does not fit, rather than looking for a shorter one later.
    // The limit is 255 - 11 - 6 = 238 bytes, so a name of three-byte characters ends after 79 of
    // them (237 bytes), well before the 200-character limit.
    if (kept_bytes + size > kMaxDownloadNameBytes) break;
    kept.push_back(cp);
    kept_bytes += size;
  }
  std::u32string_view view(kept);
  // White space, then dots, until neither is left at the ends: a name like
  // ". ." must not end up as a lone blank.
  const auto trimmable = [](char32_t cp) { return cp == U'.' || core::is_unicode_white_space(cp); };
  while (!view.empty() && trimmable(view.front())) view.remove_prefix(1);
  while (!view.empty() && trimmable(view.back())) view.remove_suffix(1);
  if (view.empty()) return std::string(kDefaultDownloadName);
  return encode(view);
}

bool ensure_download_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::filesystem::path built;
  // mkdir creates one level at a time, so the path is walked from its root. stat follows links, so
  // a link to a folder counts as a folder.
  for (const auto& part : std::filesystem::path(folder)) {
    built /= part;
    struct stat info {};
    if (::stat(built.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
      continue;
    }
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::optional<std::string> reserve_download_path(const std::string& folder, const std::string& name) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string path = folder + "/" + (n == 0 ? name : core::numbered_name(name, n));
    // The check and the creation are one step, and the empty file left behind holds the name until
    // the download is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; a missing folder or a refused permission would
    // fail the same way each time.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varnisk::shell
