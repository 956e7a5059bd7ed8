#pragma once
// What a session start asks of the event stream: the connection task of the new session.
#include <memory>

#include "session/account_session.h"
#include "session/session_slot.h"

namespace varnisk::session {

class EventConnections {
 public:
  virtual ~EventConnections() = default;
  // Starts the connection task of `session`, now in `slot`; nothing waits for it. Runs while
  // starts are serialised: it must not start or stop a session itself, nor wait for the main thread.
  virtual void start(SessionSlot& slot, std::shared_ptr<AccountSession> session) = 0;
};

}  // namespace varnisk::session
