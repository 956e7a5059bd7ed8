#pragma once
// The event stream of a running account session: the event session built from
// the account session, the connection host over the cursor file, and the
// connection task handed to the runtime; plus what the task does to the program
// when its state changes or the server declares the session invalid.
#include <functional>
#include <memory>

#include "core/clock.h"
#include "events/event_session.h"
#include "events/refreshers.h"
#include "events/ws_client.h"
#include "session/account_session.h"
#include "state/state.h"

namespace varnisk::session {

struct EventConnectionServices {
  const core::Clock* clock = &core::system_clock();
  // Runs the connection task, which returns only when the session stops or signs out.
  std::function<void(std::function<void()>)> run_task;
  std::shared_ptr<events::EventSurfaces> surfaces;
  std::shared_ptr<events::UnreadIndicators> indicators;
  // After a new connection state is stored: refresh the tray, send "varnisk://desktop-state".
  std::function<void(state::ConnState)> announce_state;
  std::function<void()> stop_sync;
  // Evaluates the relink hook in the main window when that window exists.
  std::function<void()> relink_main_window;
  // The stream's connector; unset: Beast over the session's stream client and the network settings.
  std::function<std::unique_ptr<events::WsConnector>(const AccountSession&)> connector;
};

// Stores the state (connected clears the expiry notice flag), then announces it.
void set_connection_state(state::State& state, state::ConnState value, const EventConnectionServices& services);

// The session is still the one in the slot and the effective server is still its server.
bool session_still_current(const state::State& state, const std::shared_ptr<AccountSession>& session);

// The sign-out after the server refused the session: signed_out, the stored token
// deleted, the slot emptied, sync stopped, the expiry notice once, the relink hook.
void sign_out_invalid_session(state::State& state, const std::shared_ptr<AccountSession>& session,
                              const EventConnectionServices& services);

std::shared_ptr<events::EventSession> make_event_session(state::State& state, const AccountSession& session,
                                                         const EventConnectionServices& services);

// Builds the task of `session` and hands it to `services.run_task`.
void start_event_connection(state::State& state, std::shared_ptr<AccountSession> session,
                            const EventConnectionServices& services);

}  // namespace varnisk::session
