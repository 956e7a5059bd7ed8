#pragma once
// The event stream of a running account session: the event session built from
// the account session, the connection host over the cursor file, and the
// connection task handed to the runtime; plus what the task does to the program
// when its state changes or the server declares the session invalid.
#include <functional>
#include <memory>

#include "core/async_runtime.h"
#include "core/clock.h"
#include "events/event_session.h"
#include "net/ws_client.h"
#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "platform/clock_jumps.h"
#include "session/account_session.h"
#include "session/event_connections.h"
#include "session/session_slot.h"
#include "shell/connection_pages.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"
#include "state/tray_refresh.h"

namespace varnisk::session {

// What the event connection of a session works on: the shared State, the session
// slot and the notices.
struct SessionScope {
  state::State& state;
  SessionSlot& slot;
  notify::NotificationCenter& notices;
};

struct EventConnectionServices {
  const core::Clock* clock = &core::system_clock();
  // Runs the connection task, which returns only when the session stops or signs out, on a
  // thread of its own (never a worker). None: no task starts.
  core::AsyncRuntime* runtime = nullptr;
  std::shared_ptr<shell::EventSurfaces> surfaces;
  std::shared_ptr<notify::UnreadIndicators> indicators;
  // After a new connection state is stored: the tray relabels, then the pages hear of it;
  // after a refused sign-in the main window's page is asked to link again. None: no tray, no pages.
  std::shared_ptr<state::TrayRefresh> tray;
  std::shared_ptr<shell::ConnectionPages> pages;
  std::shared_ptr<sync::SyncControl> sync;  // stopped when the server ends the sign-in; none: nothing to stop
  // The stream's connector; unset: Beast over the session's stream client and the network settings.
  std::function<std::unique_ptr<net::WsConnector>(const AccountSession&)> connector;
  // Lets the task sleep through ticks with nothing to do; unset: it wakes for every tick.
  std::shared_ptr<platform::ClockJumps> clock_jumps;
};

// Stores the state (connected clears the expiry notice flag), then announces it.
void set_connection_state(const SessionScope& scope, state::ConnState value, const EventConnectionServices& services);

// The session is still the one in the slot and the effective server is still its server.
bool session_still_current(const SessionScope& scope, const std::shared_ptr<AccountSession>& session);

// The sign-out after the server refused the session: signed_out, the stored token
// deleted, the slot emptied, sync stopped, the expiry notice once, the relink hook.
void sign_out_invalid_session(const SessionScope& scope, const std::shared_ptr<AccountSession>& session,
                              const EventConnectionServices& services);

std::shared_ptr<events::EventSession> make_event_session(const SessionScope& scope, const AccountSession& session,
                                                         const EventConnectionServices& services);

// Builds the task of `session` and hands it to `services.runtime`.
void start_event_connection(const SessionScope& scope, std::shared_ptr<AccountSession> session,
                            const EventConnectionServices& services);

// The event connections of the sessions `scope.state` starts, over `services` (set before the
// first session starts).
class EventConnectionStarter final : public EventConnections {
 public:
  EventConnectionStarter(state::State& state, notify::NotificationCenter& notices) : state_(state), notices_(notices) {}
  void set_services(EventConnectionServices services) { services_ = std::move(services); }
  void start(SessionSlot& slot, std::shared_ptr<AccountSession> session) override {
    start_event_connection({state_, slot, notices_}, std::move(session), services_);
  }

 private:
  state::State& state_;
  notify::NotificationCenter& notices_;
  EventConnectionServices services_;
};

}  // namespace varnisk::session
