#pragma once
// The narrow view of one account's server access that sessions and the account
// commands need: who the token belongs to, and ending the session at the server.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::session {

// The answer of GET "/api/v1/me" ({"user": {"id", "display_name"}}).
struct MeUser {
  std::string id;
  std::string display_name;  // empty when the server leaves it out
};

class HubAccess {
 public:
  virtual ~HubAccess() = default;
  virtual const std::string& base() const = 0;  // the server address without a trailing "/"
  virtual const std::string& token() const = 0;
  // Fails with the server error's page text ("unauthorized", "network: ...", "invalid: ...", ...).
  virtual Result<MeUser> me() = 0;
  // POST "/api/v1/auth/logout"; best effort, the outcome is of no interest.
  virtual void logout() = 0;
};

// Builds one account's server access over a new HTTP client; the failure is the
// client factory's text.
class HubConnector {
 public:
  virtual ~HubConnector() = default;
  virtual Result<std::shared_ptr<HubAccess>> connect(std::string_view server, std::string_view token,
                                                     bool http1_only) = 0;
};

}  // namespace varnisk::session
