#pragma once
// Who a session token belongs to: GET "/api/v1/me" answers {"user": {"id", "display_name"}}.
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/hub_api.h"

namespace varnisk::session {

struct MeUser {
  std::string id;
  std::string display_name;  // empty when the server leaves it out
};

// Reads the answer; other keys are ignored. Failures describe what is wrong.
Result<MeUser> parse_me_response(std::string_view body);

// Asks the server; a failure is the server error's page text ("unauthorized",
// "network: ...", "invalid: ...", "http 500: ...").
Result<MeUser> hub_me(const net::HubApi& api);

}  // namespace varnisk::session
