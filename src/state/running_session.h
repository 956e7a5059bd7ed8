#pragma once
// The account session that runs now, as the parts below the session see it: whether one
// runs (the memory saver, the tray), its server access (the office flows) and its account
// with a port to its server (the toasts' actions, the call window's decline).
// `session::SessionControl` implements it; every method may be called from any thread.
#include <memory>
#include <optional>
#include <string>

#include "net/hub_api.h"
#include "net/hub_port.h"

namespace varnisk::state {

// The running session's account and a port to its server.
struct SessionPort {
  std::string account;
  std::shared_ptr<net::HubPort> hub;
};

class RunningSession {
 public:
  virtual ~RunningSession() = default;
  virtual bool session_running() const = 0;
  // The running session's server access, none when signed out.
  virtual std::optional<net::HubApi> session_api() const = 0;
  // The running session's account and port, none when signed out.
  virtual std::optional<SessionPort> session_port() const = 0;
};

}  // namespace varnisk::state
