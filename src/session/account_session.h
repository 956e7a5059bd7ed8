#pragma once
// The record one running account session shares between its tasks: fixed fields
// for the session's life and its stop signal. The connection's working state
// (feed position, own do-not-disturb, refresh times) lives with the event
// subsystem: the connection host holds the cursor, `events::EventContext` the rest.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/stop_signal.h"
#include "net/hub_api.h"
#include "state/settings.h"

namespace varnisk::session {

class AccountSession {
 public:
  net::HubApi hub;                        // base URL, token, the account's client
  std::string server;                     // the address as the session was started with
  std::string user_id;                    // owner of the cursor file
  std::filesystem::path cursor_path;      // "cursor-{}.json" in the data folder
  std::filesystem::path avatar_dir;       // "avatars-{}" in the data folder
  net::HttpClientHandle ws_client;        // the HTTP/1.1-only client for the event stream
  std::shared_ptr<core::Guarded<state::NotifPrefs>> notif_prefs;
  std::optional<bool> previews_policy;
  std::uint8_t lang = 1;
  std::uint32_t generation = 0;
  std::shared_ptr<core::StopSignal> signal;  // starts as `generation`; any later value means "stop"

  // Which account this is, as the notices it shows carry it ("{server}#{user}").
  std::string account() const { return server + "#" + user_id; }
};

}  // namespace varnisk::session
