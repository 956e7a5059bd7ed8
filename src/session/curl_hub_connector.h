#pragma once
// Server access over libcurl for the account road: the bearer token and the
// "X-Client" header on every request, no redirects, and the server's error kinds as
// page texts. It stands where the shared HTTP client and `HubApi` of the network
// layer will stand; sessions and commands see only `HubConnector`.
#include <memory>
#include <string>

#include "session/hub_access.h"

namespace varnisk::session {

std::shared_ptr<HubConnector> make_curl_hub_connector(std::string user_agent);

// The page text of a non-2xx answer: "unauthorized", "forbidden", "not-found",
// "conflict", "precondition-failed", "quota", else "http {status}: {first 200 characters}".
std::string hub_status_text(long status, std::string_view body);

// Reads the answer of "/api/v1/me"; failures are "invalid: {why}".
Result<MeUser> parse_me_response(std::string_view body);

}  // namespace varnisk::session
