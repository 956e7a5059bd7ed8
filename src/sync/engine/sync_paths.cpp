/*
 * Works on slash-separated relative paths purely as text, without touching the disk. The empty
 * path is the top folder: `path_parent` returns it for a name without a slash, and `join_relative`
 * puts no slash after it. The Windows checks go component by component and refuse a path at its
 * first bad name.
 */
#include "sync/engine/sync_paths.h"

#include "core/text.h"
#include "sync/store/node_id.h"

namespace varnisk::sync {

std::string_view path_parent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view path_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_relative(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent);
  out.push_back('/');
  out.append(name);
  return out;
}

bool path_is_same_or_under(std::string_view path, std::string_view prefix) {
  // An empty prefix matches only the empty path, not the whole tree.
  if (prefix.empty()) return path.empty();
  return path == prefix || path_is_under(path, prefix);
}

bool path_is_under(std::string_view path, std::string_view prefix) {
  // The size test keeps the index in range, and the slash test keeps "ab/c" from counting as under
  // "a".
  return !prefix.empty() && path.size() > prefix.size() && path[prefix.size()] == '/' && path.starts_with(prefix);
}

std::string rebase_path(std::string_view path, std::string_view from, std::string_view to) {
  std::string out(to);
  // Only the length of `from` is used, so `path` must start with it: "a/b/c" from "a/b" to "x"
  // gives "x/c".
  out.append(path.substr(from.size()));
  return out;
}

bool is_valid_windows_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    // Decoding whole characters keeps a UTF-8 continuation byte such as 0x80 from being taken for
    // a control character below.
    const char32_t c = byte < 0x80 ? name[pos++] : core::next_code_point(name, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
      default:
        break;
    }
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  // Device names are three or four bytes long; only those stems are upper-cased.
  const std::string_view stem = name.substr(0, name.find('.'));
  // The stem ends at the first dot, so "nul.tar.gz" is refused like "NUL". This length test also
  // bounds the writes to `upper`.
  if (stem.size() != 3 && stem.size() != 4) return true;
  char upper[4] = {};
  for (std::size_t i = 0; i < stem.size(); ++i) upper[i] = stem[i] >= 'a' && stem[i] <= 'z' ? static_cast<char>(stem[i] - 32) : stem[i];
  const std::string_view device(upper, stem.size());
  if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL") return false;
  if (device.size() == 4 && (device.starts_with("COM") || device.starts_with("LPT")) && device[3] >= '0' && device[3] <= '9')
    return false;
  return true;
}

bool is_valid_windows_path(std::string_view path) {
  for (;;) {
    const auto slash = path.find('/');
    // Empty components fail here, so "", "/a", "a//b" and "a/" are all refused.
    if (!is_valid_windows_name(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

Result<void, net::HubError> validate_node_id(std::string_view id) {
  if (!is_valid_node_id(id)) return fail(net::HubError{net::HubError::Kind::Invalid, 0, "id"});
  return {};
}

}  // namespace varnisk::sync
