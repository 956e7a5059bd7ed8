#pragma once
// The program's own page in place of a server page that could not be loaded:
// the splash page in its error state, which names the server and the cause and
// offers to try again (and, in the main window, to change the server).
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace varnisk::shell {

// The cause as the splash page reads it from its query ("tls", "certificate", ...).
std::string_view load_failure_code(platform::LoadFailure reason);

// The local page for a failed load: "splash.html?error=<code>", and for a window other
// than the main one the address to try again ("&retry=<address>", form-encoded).
std::string load_error_page(platform::LoadFailure reason, const std::optional<std::string>& retry_url);

// What the log says of a failed address: its origin and path, never its query (it may hold a code
// or a token of a sign-in).
std::string address_for_log(std::string_view url);

}  // namespace varnisk::shell
