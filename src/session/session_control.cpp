#include "session/session_control.h"

#include "core/log.h"
#include "core/short_hash.h"
#include "platform/credential_store.h"

namespace varnisk::session {

std::filesystem::path cursor_file_path(const std::filesystem::path& data_dir, std::string_view server) {
  return data_dir / ("cursor-" + core::short_sha256_hex(server) + ".json");
}

std::filesystem::path avatar_dir_path(const std::filesystem::path& data_dir, std::string_view server) {
  return data_dir / ("avatars-" + core::short_sha256_hex(server));
}

SessionControl::SessionControl(state::State& state, std::shared_ptr<HubConnector> connector, SessionHooks hooks)
    : state_(state), connector_(std::move(connector)), hooks_(std::move(hooks)) {}

void SessionControl::stop_serialised() {
  auto running = state_.session.exchange(nullptr);
  if (running && running->signal) running->signal->publish(SessionSignal::kStopMark);
  state_.conn_state.set(state::ConnState::idle);
}

void SessionControl::stop_account_session() {
  std::lock_guard serialised(lifecycle_);
  stop_serialised();
}

void SessionControl::start_account_session(const std::string& server, const std::string& token,
                                           const std::string& user_id) {
  {
    std::lock_guard serialised(lifecycle_);
    stop_serialised();

    auto api = connector_->connect(server, token, /*http1_only=*/false);
    auto stream = api ? connector_->connect(server, token, /*http1_only=*/true) : api;
    if (!api || !stream) {
      core::log_warn("varnisk::app", "HTTP istemcisi kurulamadı");
      // The old account's loops must not keep syncing with its server access.
      if (hooks_.stop_sync) hooks_.stop_sync();
      return;
    }

    auto session = std::make_shared<AccountSession>();
    session->hub = *api;
    session->user_id = user_id;
    session->cursor_path = cursor_file_path(state_.data_dir, server);
    session->avatar_dir = avatar_dir_path(state_.data_dir, server);
    session->stream_hub = *stream;
    session->notif_prefs = std::make_shared<core::Guarded<state::NotifPrefs>>(
        state_.settings.with([](const state::Settings& s) { return s.notifications; }));
    session->previews_policy = state_.managed.notification_previews;
    session->lang = static_cast<std::uint8_t>(state_.ui_language);
    session->generation = state_.next_session_generation();
    session->signal = std::make_shared<SessionSignal>(session->generation);

    state_.session.set(session);
    if (hooks_.start_connection) hooks_.start_connection(session);
    if (hooks_.start_sync) hooks_.start_sync(*api, server);
  }
  if (hooks_.update_tray) hooks_.update_tray();
}

void SessionControl::resume_active_session() {
  const auto server = state::server_base_url(state_);
  if (!server || !state_.secrets) return;
  const auto token = state_.secrets->secret_get(*server);
  if (!token) return;
  const auto user_id = state_.settings.with([&](const state::Settings& s) -> std::optional<std::string> {
    for (const auto& account : s.accounts) {
      if (account.server == *server) return account.user_id;
    }
    return std::nullopt;
  });
  if (!user_id) return;
  start_account_session(*server, *token, *user_id);
}

}  // namespace varnisk::session
