#pragma once
// Starting, stopping and resuming the one running account session. Starts and
// stops are serialised end to end: two overlapping starts could otherwise leave
// the sync loops holding the server access of the start that installed first.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/task_runner.h"
#include "net/hub_api.h"
#include "state/running_session.h"
#include "session/account_session.h"
#include "session/event_connections.h"
#include "session/session_slot.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"
#include "state/tray_refresh.h"

namespace varnisk::session {

// Builds an account HTTP client (the HTTP/1.1-only one for the event stream); the
// failure is the client factory's text.
using ClientFactory = std::function<Result<net::HttpClientHandle>(bool http1_only)>;

// The factory over the State's network settings.
ClientFactory state_client_factory(const state::State& state);

class SessionControl final : public state::RunningSession {
 public:
  // A start hands its server access to `sync`, its event stream to `connections` and relabels
  // `tray`; a stop stops `sync` and tells `tray` that its inputs changed (the slot emptied, the
  // state idle, unannounced).
  SessionControl(state::State& state, ClientFactory build_client, sync::SyncControl& sync, state::TrayRefresh& tray,
                 EventConnections& connections);

  // Stops the running session first. A failure is only logged; the slot is then empty
  // and the old account's sync loops are stopped too.
  void start_account_session(const std::string& server, const std::string& token, const std::string& user_id);
  // Tells the running session's tasks to end and sets the connection state to idle.
  void stop_account_session();
  // Starts the active account's session when its token and user id are stored.
  void resume_active_session();
  // The same with the token's look-up (the keyring may take seconds, or never answer) on the
  // runtime's blocking pool. The session starts only when no session was started or stopped in
  // between: a look-up that answers after a newer switch starts nothing.
  void resume_active_session(core::TaskRunner& runtime);

  Result<net::HttpClientHandle> build_client(bool http1_only) const { return build_client_(http1_only); }

  SessionSlot& slot() { return slot_; }
  const SessionSlot& slot() const { return slot_; }
  bool session_running() const override { return slot_.has_session(); }
  std::optional<net::HubApi> session_api() const override;
  std::optional<state::SessionPort> session_port() const override;

 private:
  void stop_serialised();
  // The look-up and start of the active account's session; none without a server or a store.
  std::optional<std::function<void()>> resume_look_up();
  // Starts under the serialisation; with `unchanged_since`, only while the count of starts and
  // stops is still that value.
  void start_serialised(const std::string& server, const std::string& token, const std::string& user_id,
                        std::optional<std::uint64_t> unchanged_since);

  state::State& state_;
  ClientFactory build_client_;
  sync::SyncControl& sync_;
  state::TrayRefresh& tray_;
  EventConnections& connections_;
  SessionSlot slot_;
  std::mutex lifecycle_;
  std::uint32_t next_generation_ = 1;  // under lifecycle_
  std::uint64_t lifecycle_changes_ = 0;  // starts and stops so far, under lifecycle_
};

// "cursor-{}.json" and "avatars-{}" in the data folder, {} the short hash of the address as given.
std::filesystem::path cursor_file_path(const std::filesystem::path& data_dir, std::string_view server);
std::filesystem::path avatar_dir_path(const std::filesystem::path& data_dir, std::string_view server);

}  // namespace varnisk::session
