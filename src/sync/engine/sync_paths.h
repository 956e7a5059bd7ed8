#pragma once
// Relative paths inside a pair ("/" between names, no leading or trailing "/", compared as
// bytes), the name rules for anything the server names, and the node-id rule for anything
// put into a request path.
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/hub_api.h"

namespace varnisk::sync {

// The text before the last "/", or empty.
std::string_view path_parent(std::string_view path);
// The text after the last "/", or the whole path.
std::string_view path_file_name(std::string_view path);
// "{parent}/{name}", or the name alone when the parent is empty.
std::string join_relative(std::string_view parent, std::string_view name);
// The path equals the prefix or lies under it ("a/b" under "a", not "ab"). The empty path
// is same-or-under only of the empty path.
bool path_is_same_or_under(std::string_view path, std::string_view prefix);
// Strictly under: begins with the prefix followed by "/".
bool path_is_under(std::string_view path, std::string_view prefix);
// The path with `from` at its start replaced by `to` (`path` must be same-or-under `from`).
std::string rebase_path(std::string_view path, std::string_view from, std::string_view to);

// A name that can exist as a file name on every desktop the drive syncs with: not empty,
// ".", ".."; at most 255 bytes; no control character, none of "*/:<>?\| and the double
// quote; not ending in blank or "."; no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9)
// before the first ".".
bool is_valid_windows_name(std::string_view name);
// Every "/"-separated component passes `is_valid_windows_name`.
bool is_valid_windows_path(std::string_view path);

// `is_valid_node_id`, else the invalid kind with the text "id".
Result<void, net::HubError> validate_node_id(std::string_view id);

}  // namespace varnisk::sync
