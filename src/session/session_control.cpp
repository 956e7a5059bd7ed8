/*
 * Replaces, ends and resumes the running account session. A start first ends the old session, then
 * builds two HTTP clients, fills the slot and hands the server access to the event connection and
 * the sync loops, all under lifecycle_. A resume notes the count of lifecycle changes, looks the
 * token up without the lock, and starts only if the count has not moved since.
 */
#include "session/session_control.h"

#include "core/log.h"
#include "core/short_hash.h"
#include "net/hub_api_port.h"
#include "net/net_config.h"
#include "platform/credential_store.h"

namespace varnisk::session {

// The address is hashed as given: "host" and "host/" name different files, so a saved cursor is
// found again only under the same spelling.
std::filesystem::path cursor_file_path(const std::filesystem::path& data_dir, std::string_view server) {
  return data_dir / ("cursor-" + core::short_sha256_hex(server) + ".json");
}

std::filesystem::path avatar_dir_path(const std::filesystem::path& data_dir, std::string_view server) {
  return data_dir / ("avatars-" + core::short_sha256_hex(server));
}

ClientFactory state_client_factory(const state::State& state) {
  // The lambda holds its own copy of `net`, taken now; assigning another one to the State later
  // does not change this factory.
  return [net = state.net](bool http1_only) -> Result<net::HttpClientHandle> {
    if (!net) return fail("no network settings");
    return net::build_http_client(*net, http1_only);
  };
}

SessionControl::SessionControl(state::State& state, ClientFactory build_client, sync::SyncControl& sync,
                               state::TrayRefresh& tray, EventConnections& connections)
    : state_(state), build_client_(std::move(build_client)), sync_(sync), tray_(tray), connections_(connections) {}

std::optional<state::SessionPort> SessionControl::session_port() const {
  // The copy keeps the session alive while its fields are read, even if a stop empties the slot
  // meanwhile.
  auto running = slot_.running.copy();
  if (!running) return std::nullopt;
  return state::SessionPort{running->account(), std::make_shared<net::HubApiPort>(running->hub)};
}

std::optional<net::HubApi> SessionControl::session_api() const {
  auto running = slot_.running.copy();
  if (!running) return std::nullopt;
  return running->hub;
}

// Needs lifecycle_ held. The count goes up even when the slot is empty, so a pending look-up goes
// stale either way. The slot is emptied before the signal, so a task reacting to the stop no
// longer passes session_still_current and its late states do not replace idle.
void SessionControl::stop_serialised() {
  ++lifecycle_changes_;
  auto running = slot_.running.exchange(nullptr);
  if (running && running->signal) running->signal->stop();
  state_.conn_state.set(state::ConnState::idle);
  tray_.inputs_changed();
}

void SessionControl::stop_account_session() {
  std::lock_guard serialised(lifecycle_);
  stop_serialised();
}

void SessionControl::start_account_session(const std::string& server, const std::string& token,
                                           const std::string& user_id) {
  start_serialised(server, token, user_id, std::nullopt);
}

void SessionControl::start_serialised(const std::string& server, const std::string& token,
                                      const std::string& user_id, std::optional<std::uint64_t> unchanged_since) {
  {
    std::lock_guard serialised(lifecycle_);
    // Compared before stop_serialised raises the count: a look-up that noted 4 and finds 5 leaves
    // the newer session untouched.
    if (unchanged_since && *unchanged_since != lifecycle_changes_) return;
    stop_serialised();

    auto api_client = build_client_(/*http1_only=*/false);
    // When the first client fails, its failure is copied instead of trying a second build.
    auto stream_client = api_client ? build_client_(/*http1_only=*/true) : api_client;
    if (!api_client || !stream_client) {
      core::log_warn("varnisk::app", "HTTP istemcisi kurulamadı");
      // The old account's loops must not keep syncing with its server access.
      sync_.stop();
      return;
    }

    auto session = std::make_shared<AccountSession>();
    session->hub = net::new_hub_api(server, token, *api_client);
    session->server = server;
    session->user_id = user_id;
    session->cursor_path = cursor_file_path(state_.data_dir, server);
    session->avatar_dir = avatar_dir_path(state_.data_dir, server);
    session->ws_client = *stream_client;
    // The session gets its own guarded copy of the notification settings as they are at the start.
    session->notif_prefs = std::make_shared<core::Guarded<state::NotifPrefs>>(
        state_.settings.with([](const state::Settings& s) { return s.notifications; }));
    session->previews_policy = state_.managed.notification_previews;
    session->lang = static_cast<std::uint8_t>(state_.ui_language);
    session->generation = next_generation_++;
    session->signal = std::make_shared<core::StopSignal>(session->generation);

    // The slot comes first: a task that ran before it was filled would find its session not
    // current and its states would be dropped.
    slot_.running.set(session);
    connections_.start(slot_, session);
    sync_.start(session->hub, server);
  }
  // Runs after lifecycle_ is released, unlike inputs_changed in stop_serialised, which must not
  // call back into a start or stop: the mutex is not recursive.
  tray_.update_tray();
}

void SessionControl::resume_active_session() {
  if (auto look_up = resume_look_up()) (*look_up)();
}

void SessionControl::resume_active_session(core::TaskRunner& runtime) {
  if (auto look_up = resume_look_up()) runtime.spawn_blocking(std::move(*look_up));
}

std::optional<std::function<void()>> SessionControl::resume_look_up() {
  const auto server = state::server_base_url(state_);
  if (!server || !state_.secrets) return std::nullopt;
  const std::uint64_t changes = [this] {
    std::lock_guard serialised(lifecycle_);
    return lifecycle_changes_;
  }();
  // Captures `this`, so the control must outlive a look-up still waiting on the keyring.
  return [this, server = *server, changes] {
    const auto token = state_.secrets->secret_get(server);
    if (!token) return;
    const auto user_id = state_.settings.with([&](const state::Settings& s) -> std::optional<std::string> {
      for (const auto& account : s.accounts) {
        // An exact text match; the first account with this server wins.
        if (account.server == server) return account.user_id;
      }
      return std::nullopt;
    });
    if (!user_id) return;
    start_serialised(server, *token, *user_id, changes);
  };
}

}  // namespace varnisk::session
