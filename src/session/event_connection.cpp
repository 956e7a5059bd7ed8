/*
 * Runs the server's event stream for one account session and applies what it reports to the rest
 * of the program. start_event_connection builds the event session, the stream connector and the
 * host, then hands a blocking task to the runtime. The task reports back through ConnectionOwner,
 * which passes a state on only while its session is in the slot and its server is the configured
 * one. A refused sign-in ends in sign_out_invalid_session, which clears the token and the slot and
 * stops sync.
 */
#include "session/event_connection.h"

#include "events/connection_task.h"
#include "events/event_connection_host.h"
#include "net/hub_api_port.h"
#include "platform/credential_store.h"
#include "session/event_cursor.h"
#include "state/texts.h"

namespace varnisk::session {
namespace {

// The result views the caller's string and must not outlive it; "host//" gives "host".
std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::unique_ptr<net::WsConnector> beast_connector(const AccountSession& session) {
  return std::make_unique<net::BeastWsConnector>(net::ws_options_for(session.hub, session.ws_client));
}

// Everything the running task refers to, kept alive together for its whole run.
struct RunningConnection {
  std::shared_ptr<net::HubPort> hub;
  std::unique_ptr<net::WsConnector> connector;
  std::unique_ptr<events::EventConnectionHost> host;
  // Shared with the session, so a stop still reaches the task when the session object itself is
  // gone.
  std::shared_ptr<core::StopSignal> signal;
  std::shared_ptr<platform::ClockJumps> clock_jumps;
  events::SignalSleeper sleeper;
};

}  // namespace

void set_connection_state(const SessionScope& scope, state::ConnState value, const EventConnectionServices& services) {
  scope.state.conn_state.set(value);
  // Re-arms the notice: an expiry after this connection is shown again, while repeated refusals
  // with no connection in between stay silent.
  if (value == state::ConnState::connected) scope.slot.expiry_notice_shown.store(false);
  if (services.tray) services.tray->update_tray();
  if (services.pages) services.pages->announce_state(value);
}

bool session_still_current(const SessionScope& scope, const std::shared_ptr<AccountSession>& session) {
  // Compared by pointer: a new session for the same account and server counts as a different one.
  const bool in_slot = scope.slot.running.with([&](const auto& current) { return current == session; });
  if (!in_slot) return false;
  const auto server = state::server_base_url(scope.state);
  // A configured "host/" still matches a base of "host"; with no server configured the session is
  // not current.
  return server && without_trailing_slashes(*server) == session->hub.base;
}

void sign_out_invalid_session(const SessionScope& scope, const std::shared_ptr<AccountSession>& session,
                              const EventConnectionServices& services) {
  state::State& state = scope.state;
  set_connection_state(scope, state::ConnState::signed_out, services);
  if (const auto server = state::server_base_url(state); server && state.secrets) state.secrets->secret_delete(*server);
  // Only this session leaves the slot: a session started meanwhile stays.
  scope.slot.running.with([&](auto& current) {
    if (current == session) current = nullptr;
  });
  if (services.sync) services.sync->stop();
  // exchange returns the old value, so of two sign-outs meeting here just one shows the notice.
  if (!scope.slot.expiry_notice_shown.exchange(true)) {
    notify::show_notification(scope.notices, "session",
                              std::string(state::localized_text(state.ui_language, "session_expired")),
                              std::string(state::localized_text(state.ui_language, "session_expired_body")));
  }
  if (services.pages) services.pages->relink_main_window();
}

namespace {

// The session one connection belongs to. A task that outlived its session (stopped or replaced)
// leaves the state to the new one and signs nobody out.
class ConnectionOwner final : public events::OwningSession {
 public:
  ConnectionOwner(SessionScope scope, const std::shared_ptr<AccountSession>& session, EventConnectionServices services)
      : scope_(std::move(scope)), session_(session), services_(std::move(services)) {}

  void set_connection_state(state::ConnState value) override {
    // The qualifier picks the free function; the bare name would find this one-argument member and
    // not compile.
    if (still_current()) session::set_connection_state(scope_, value, services_);
  }
  bool still_current() const override {
    const auto s = session_.lock();
    return s && session_still_current(scope_, s);
  }
  void sign_out() override {
    if (const auto s = session_.lock()) sign_out_invalid_session(scope_, s, services_);
  }

 private:
  SessionScope scope_;
  // Weak, so a running task does not keep a replaced session alive; once lock() gives null, states
  // are dropped and sign_out does nothing.
  std::weak_ptr<AccountSession> session_;
  EventConnectionServices services_;
};

}  // namespace

std::shared_ptr<events::EventSession> make_event_session(const SessionScope& scope, const AccountSession& session,
                                                         const EventConnectionServices& services) {
  return std::make_shared<events::EventSession>(
      scope.state, scope.notices, std::make_shared<net::HubApiPort>(session.hub), session.user_id, session.avatar_dir,
      session.notif_prefs, session.previews_policy, session.lang, *services.clock, services.surfaces, nullptr,
      session.account());
}

void start_event_connection(const SessionScope& scope, std::shared_ptr<AccountSession> session,
                            const EventConnectionServices& services) {
  if (!services.runtime || !session->signal) return;
  auto events_session = make_event_session(scope, *session, services);
  auto running = std::make_shared<RunningConnection>();
  running->hub = events_session->hub;
  running->connector = services.connector ? services.connector(*session) : beast_connector(*session);
  running->signal = session->signal;
  running->clock_jumps = services.clock_jumps;

  running->host = std::make_unique<events::EventConnectionHost>(
      events_session, std::make_shared<FileCursorStore>(session->cursor_path, session->user_id), services.indicators,
      std::make_shared<ConnectionOwner>(scope, session, services));

  // Copied as a number, so the task needs no session to compare: one started as generation 3 whose
  // signal no longer reads 3 returns before a ConnectionTask exists.
  const std::uint64_t generation = session->generation;
  // A plain pointer: the clock must not be null and must outlive the task.
  const core::Clock* clock = services.clock;
  services.runtime->spawn_blocking([running, generation, clock] {
    // The task takes its generation from the signal: a session stopped before the task ran ends here.
    if (running->signal->value() != generation) return;
    events::ConnectionTask task({*clock, *running->connector, *running->hub, *running->host, *running->signal,
                                 running->sleeper, [clock] { return core::clock_jitter_nanos(clock->now()); },
                                 running->clock_jumps.get()});
    task.run();
  });
}

}  // namespace varnisk::session
