#pragma once
// What the office flows ask of the account session above them: its server access.
#include <optional>

#include "net/hub_api.h"

namespace varnisk::office {

class CurrentSession {
 public:
  virtual ~CurrentSession() = default;
  // The running session's server access, none when signed out. From any thread.
  virtual std::optional<net::HubApi> current_session() const = 0;
};

}  // namespace varnisk::office
