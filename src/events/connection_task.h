#pragma once
// The background connection of an account session, as a state machine with
// one function per state: connect the event stream, catch up from the feed,
// dispatch frames, run the 5 s tick (sleep and liveness checks, debounced badge
// refresh, conversation and preference refreshes, cursor save), back off after
// failures, and sign out on an invalid session. Every time comes from the
// injected clock; waits go through the connection and the sleeper.
//
// The ticks keep their 5 s schedule, but a tick that would find nothing to do is
// not waited for: the thread sleeps until the first tick with work (a refresh or
// the liveness limit falling due, a cursor to write). That needs to hear of clock
// jumps, which the sleep check would otherwise find on the next tick; without a
// watch on the clock, or with a host that cannot tell whether its cursor file is
// up to date, the task wakes for every tick.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/stop_signal.h"
#include "net/hub_port.h"
#include "net/ws_client.h"
#include "platform/clock_jumps.h"
#include "state/conn_state.h"

namespace varnisk::events {

using state::ConnState;

// One page of the event feed.
struct FeedPage {
  std::vector<core::Json> items;
  std::int64_t cursor = 0;
  bool more = false;
};
Result<FeedPage> parse_feed_page(std::string_view text);

// What the task asks of the running session; the session layer implements it.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void set_connection_state(ConnState state) = 0;
  virtual void load_event_cursor() = 0;                     // the cursor file into memory; 0 when unusable
  virtual std::int64_t cursor() = 0;                        // the in-memory position
  virtual void update_event_cursor(std::int64_t cursor, bool force) = 0;
  virtual void persist_event_cursor(std::int64_t cursor) = 0;
  // True when the cursor file is known to hold the in-memory position, so that a forced
  // update would leave it as it is.
  virtual bool cursor_saved() = 0;
  virtual bool dispatch_server_event(std::string_view type, const core::Json& payload, bool replayed) = 0;
  virtual void refresh_notify_settings() = 0;
  virtual void refresh_conversations() = 0;
  virtual void refresh_badges() = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at() = 0;
  // Sign-out after HTTP 401: state, stored token, session slot, sync, notice, relink hook.
  virtual void session_invalid() = 0;
};

// Waits for the back-off; returns early (true) when the signal left `generation`.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual bool sleep_until(std::chrono::steady_clock::time_point deadline, const core::StopSignal& signal,
                           std::uint64_t generation) = 0;
};

// The real sleeper: the signal's own wait on the real steady clock.
class SignalSleeper final : public Sleeper {
 public:
  bool sleep_until(std::chrono::steady_clock::time_point deadline, const core::StopSignal& signal,
                   std::uint64_t generation) override {
    return signal.wait_until(generation, deadline);
  }
};

struct ConnectionDeps {
  const core::Clock& clock;
  net::WsConnector& connector;
  net::HubPort& hub;
  ConnectionHost& host;
  core::StopSignal& signal;
  Sleeper& sleeper;
  std::function<std::uint32_t()> jitter;  // core::clock_jitter_nanos
  platform::ClockJumps* clock_jumps = nullptr;  // none: every tick is waited for
};

// 2^min(n,5) seconds capped at 30, plus up to a fifth of that as jitter.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, std::uint32_t jitter_nanos);

class ConnectionTask {
 public:
  enum class Step { Start, Attempt, Connect, OnConnect, MainLoop, EndConnection, Backoff, SessionInvalid, Stop, Done };

  static constexpr auto kTickPeriod = std::chrono::seconds{5};
  static constexpr auto kSleepGap = std::chrono::seconds{30};
  static constexpr auto kLiveness = std::chrono::seconds{100};
  static constexpr auto kBadgeDebounce = std::chrono::milliseconds{1500};
  static constexpr auto kConversationsMaxAge = std::chrono::seconds{900};
  static constexpr auto kPrefsMaxAge = std::chrono::seconds{1800};
  static constexpr int kCatchUpPages = 10;

  explicit ConnectionTask(ConnectionDeps deps);
  ~ConnectionTask();

  // run_background_connection: runs the states until the task ends.
  void run();
  Step step(Step current);
  std::uint32_t failures() const { return failures_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  Step start();
  Step attempt();
  Step connect();
  Step on_connect();
  Step main_loop();
  Step end_connection();
  Step backoff();
  Step session_invalid();
  Step stop();

  Result<void, net::ConnError> catch_up();
  void handle_text(const std::string& text);
  // One tick; an error ends the connection.
  std::optional<net::ConnError> tick();
  // The first tick of the schedule that has something to do.
  TimePoint next_useful_tick();
  // The first tick of the schedule after `limit`, or at it or after it.
  TimePoint first_tick_after(TimePoint limit) const;
  TimePoint first_tick_from(TimePoint limit) const;
  // The ticks that fell due while the thread waited for a later one had nothing to do.
  void pass_idle_ticks(TimePoint now);
  bool stop_requested() const { return deps_.signal.value() != generation_; }
  Step fail_connection(net::ConnError error);
  void drop_connection();

  ConnectionDeps deps_;
  std::uint64_t generation_ = 0;
  std::uint32_t failures_ = 0;
  bool connected_ = false;
  bool stopping_ = false;  // the connection ended with "stop"
  std::optional<net::ConnError> error_;
  std::shared_ptr<net::WsConnection> connection_;
  std::optional<std::uint64_t> subscription_;
  std::unique_ptr<platform::ClockJumpWatch> jump_watch_;  // per connection, like the subscription
  std::atomic<bool> clock_jumped_{false};                  // since the last tick
  std::optional<TimePoint> badges_dirty_since_;
  TimePoint last_frame_at_{};
  TimePoint prefs_refreshed_at_{};
  TimePoint next_tick_{};  // the first tick of the schedule not yet passed
  TimePoint wake_at_{};    // the tick the current wait is for
  std::chrono::system_clock::time_point last_wall_clock_{};
};

}  // namespace varnisk::events
