#pragma once
// The record one running account session shares between its tasks: fixed fields
// for the session's life, and the mutable connection part behind one mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "net/hub_api.h"
#include "state/settings.h"

namespace varnisk::session {

// The stop signal of a session: a single value that starts as the session's
// generation; any later value means "stop". Waiters wake on every change.
class SessionSignal {
 public:
  static constexpr std::uint64_t kStopMark = ~std::uint64_t{0};
  explicit SessionSignal(std::uint64_t generation) : value_(generation) {}

  std::uint64_t value() const;
  void publish(std::uint64_t value);
  // Waits until the value differs from `seen` or `timeout` passes; the value then.
  std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t value_;
};

// The connection task's working state. The event router's own fields (server
// preferences, shown chat toasts, conversations) join it with the connection task.
struct ConnContext {
  std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at;
  std::int64_t cursor = 0;        // position in the server's event feed
  std::int64_t saved_cursor = 0;  // the position last written to the cursor file
  bool own_dnd = false;
};

class AccountSession {
 public:
  net::HubApi hub;                        // base URL, token, the account's client
  std::string user_id;                    // owner of the cursor file
  std::filesystem::path cursor_path;      // "cursor-{}.json" in the data folder
  std::filesystem::path avatar_dir;       // "avatars-{}" in the data folder
  net::HttpClientHandle ws_client;        // the HTTP/1.1-only client for the event stream
  std::shared_ptr<core::Guarded<state::NotifPrefs>> notif_prefs;
  std::optional<bool> previews_policy;
  std::uint8_t lang = 1;
  std::uint32_t generation = 0;
  std::shared_ptr<SessionSignal> signal;
  core::Guarded<ConnContext> ctx;
};

// The sub-second part of the system clock in nanoseconds (100 ns resolution), 7 before 1970.
std::uint32_t clock_jitter_nanos(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace varnisk::session
