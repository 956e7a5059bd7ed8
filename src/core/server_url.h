#pragma once
// The one canonical form of a server address: "scheme://host[:port]", read the way a
// browser reads what a user types into its address bar. Accounts, stored tokens,
// the per-server capability and the per-account files are all filed under it, so
// two addresses name the same server exactly when their normalised texts are equal.
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::core {

// Error texts are the page's own: "empty", "invalid", "https-required". Pure; no I/O.
// Plain http is accepted only for "localhost", "127.0.0.1" and "[::1]".
Result<std::string> normalize_server_url(std::string_view input);

}  // namespace varnisk::core
