#pragma once
// The server's verdict on one site: POST "/api/v1/secure-browser/check" with
// {"url"} through the account's authorised client.
#include <string>

#include "core/result.h"
#include "securebrowser/site_policy.h"
#include "state/state.h"

namespace varnisk::securebrowser {

// The server's answer, or why there is none (no server, no token, no client,
// transport failure, non-2xx status, unreadable body). Blocks: call it on a
// runtime thread.
Result<PolicyAnswer> ask_server_policy(const state::State& state, const std::string& url);

}  // namespace varnisk::securebrowser
