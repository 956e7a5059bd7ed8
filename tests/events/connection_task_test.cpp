#include "events/connection_task.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/headless/headless_clock_jumps.h"
#include "support/log_capture.h"

namespace varnisk::events {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Everything the task does to its session, as readable lines.
struct FakeHost final : ConnectionHost {
  explicit FakeHost(core::ManualClock& clock) : clock(clock) {}
  void set_connection_state(ConnState s) override { states.push_back(s); }
  void load_event_cursor() override { cursor_value = stored_cursor; }
  std::int64_t cursor() override { return cursor_value; }
  void update_event_cursor(std::int64_t c, bool force) override {
    cursor_value = std::max(cursor_value, c);
    if (!force) return;
    forced_writes.push_back(cursor_value);
    forced_write_times.push_back(clock.steady_now());
    written = cursor_value;
  }
  void persist_event_cursor(std::int64_t c) override { persisted.push_back(c); }
  // As the real host: the file holds what the last forced write put there.
  bool cursor_saved() override { return knows_file && written == cursor_value; }
  bool dispatch_server_event(std::string_view type, const Json& payload, bool replayed) override {
    dispatched.push_back({std::string(type), payload, replayed});
    // Feed positions in payloads move the cursor as the executor's do (without the 20-step write).
    if (payload.is_object() && payload.contains("cursor")) update_event_cursor(payload.at("cursor").get<std::int64_t>(), false);
    return type == "chat.message";
  }
  void refresh_notify_settings() override { prefs_refreshes.push_back(clock.steady_now()); }
  void refresh_conversations() override {
    conversation_refreshes.push_back(clock.steady_now());
    refreshed_at = clock.steady_now();
  }
  void refresh_badges() override { badge_refreshes.push_back(clock.steady_now()); }
  std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at() override { return refreshed_at; }
  void session_invalid() override { ++invalid_sessions; }

  struct Dispatch {
    std::string type;
    Json payload;
    bool replayed;
  };
  core::ManualClock& clock;
  std::vector<ConnState> states;
  std::int64_t stored_cursor = 0;
  std::int64_t cursor_value = 0;
  std::vector<std::int64_t> forced_writes;
  std::vector<std::chrono::steady_clock::time_point> forced_write_times;
  bool knows_file = false;  // false: a host that cannot tell, so every tick is waited for
  std::optional<std::int64_t> written;
  std::vector<std::int64_t> persisted;
  std::vector<Dispatch> dispatched;
  std::vector<std::chrono::steady_clock::time_point> prefs_refreshes, conversation_refreshes, badge_refreshes;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  int invalid_sessions = 0;
};

// A stream in simulated time: each scripted step happens `after` the previous one;
// when the task's deadline comes first, the clock moves to it and the wait times out.
struct Script {
  struct Entry {
    std::chrono::milliseconds after;
    std::function<net::WsEvent()> happen;
  };
  std::deque<Entry> entries;
  Script& then(std::chrono::milliseconds after, std::function<net::WsEvent()> f) {
    entries.push_back({after, std::move(f)});
    return *this;
  }
  Script& text(std::chrono::milliseconds after, std::string t) {
    return then(after, [t] { return net::WsEvent{net::WsEvent::Kind::Text, t}; });
  }
};

struct FakeConnection final : net::WsConnection {
  FakeConnection(core::ManualClock& clock, Script script, bool& closed, int& timeouts)
      : clock(clock), script(std::move(script)), closed(closed), timeouts(timeouts) {}
  net::WsEvent next(std::chrono::steady_clock::time_point deadline) override {
    if (woken) { woken = false; return {net::WsEvent::Kind::Woken, {}}; }
    const auto now = clock.steady_now();
    if (script.entries.empty()) {
      if (deadline > now) clock.advance(deadline - now);
      ++timeouts;
      return {net::WsEvent::Kind::Timeout, {}};
    }
    auto& entry = script.entries.front();
    if (deadline <= now + entry.after) {
      entry.after -= std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - now, 0ns));
      if (deadline > now) clock.advance(deadline - now);
      ++timeouts;
      return {net::WsEvent::Kind::Timeout, {}};
    }
    clock.advance(entry.after);
    auto happen = std::move(entry.happen);
    script.entries.pop_front();
    return happen();
  }
  void wake() override { woken = true; }
  void close() override { closed = true; }

  core::ManualClock& clock;
  Script script;
  bool& closed;
  int& timeouts;  // each one a wake-up of the thread by its timer
  bool woken = false;
};

struct FakeConnector final : net::WsConnector {
  explicit FakeConnector(core::ManualClock& clock) : clock(clock) {}
  Result<std::unique_ptr<net::WsConnection>, net::ConnError> connect() override {
    ++attempts;
    if (outcomes.empty()) return fail(net::network_error("refused"));
    auto outcome = std::move(outcomes.front());
    outcomes.pop_front();
    if (auto* error = std::get_if<net::ConnError>(&outcome)) return fail(*error);
    return std::unique_ptr<net::WsConnection>(
        std::make_unique<FakeConnection>(clock, std::move(std::get<Script>(outcome)), closed, timeouts));
  }
  core::ManualClock& clock;
  std::deque<std::variant<net::ConnError, Script>> outcomes;
  int attempts = 0;
  bool closed = false;
  int timeouts = 0;
};

struct FakeHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string& path) override {
    requests.push_back(path);
    if (replies.empty()) return net::HubReply{200, "application/json", R"({"items": [], "cursor": 0})"};
    auto reply = replies.front();
    if (replies.size() > 1 || !repeat_last) replies.pop_front();
    return reply;
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const Json&) override {
    return net::HubReply{204, "", ""};
  }
  std::deque<net::HubReply> replies;
  bool repeat_last = false;
  std::vector<std::string> requests;
};

struct FakeSleeper final : Sleeper {
  explicit FakeSleeper(core::ManualClock& clock) : clock(clock) {}
  bool sleep_until(std::chrono::steady_clock::time_point deadline, const core::StopSignal& signal,
                   std::uint64_t generation) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now()));
    if (on_sleep) on_sleep(waits.size());
    if (signal.value() != generation) return true;
    clock.advance(deadline - clock.steady_now());
    return false;
  }
  core::ManualClock& clock;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::size_t)> on_sleep;
};

// One task's fakes, on one simulated clock.
struct Fakes {
  core::ManualClock clock{std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 56}};
  FakeHost host{clock};
  FakeConnector connector{clock};
  FakeHub hub;
  FakeSleeper sleeper{clock};
  core::StopSignal signal{7};
  testing::LogCapture log;
};

class Connection : public ::testing::Test, protected Fakes {
 protected:
  void run() {
    ConnectionTask task({clock, connector, hub, host, signal, sleeper, [this] { return jitter; }});
    task.run();
    final_failures = task.failures();
  }
  // Stops the session when the simulated time reaches `at` inside a stream.
  net::WsEvent stop_session() {
    signal.stop();
    return {net::WsEvent::Kind::Woken, {}};
  }
  static net::HubReply page(std::string body) { return net::HubReply{200, "application/json", std::move(body)}; }
  std::vector<std::string> background_log() const { return log.messages("varnisk::bg"); }

  std::uint32_t jitter = 0;
  std::uint32_t final_failures = 0;
};

TEST(Backoff, DoublesToThirtySecondsWithUpToAFifthJitter) {
  const std::uint32_t max_jitter = 999'999'900;
  const int expected_h[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::uint32_t n = 0; n < 8; ++n) {
    const auto h = expected_h[n];
    EXPECT_EQ(backoff_delay(n, 0), std::chrono::milliseconds{h * 1000});
    EXPECT_EQ(backoff_delay(n, static_cast<std::uint32_t>(h * 200)), std::chrono::milliseconds{h * 1200});
    EXPECT_LE(backoff_delay(n, max_jitter), std::chrono::milliseconds{h * 1200});
  }
  EXPECT_EQ(backoff_delay(std::numeric_limits<std::uint32_t>::max(), 6000), std::chrono::milliseconds{30000 + 6000});
}

TEST(FeedPage, DefaultsAndStrictMembers) {
  auto empty = parse_feed_page("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->cursor, 0);
  EXPECT_FALSE(empty->more);
  auto full = parse_feed_page(R"({"items": [{"a": 1, "a": 2}], "cursor": -3, "more": true})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->cursor, -3);
  EXPECT_EQ(full->items.size(), 1u);
  for (const char* bad : {R"({"cursor": 1, "cursor": 2})", R"({"cursor": 1.5})", R"({"items": {}})",
                          R"({"more": 1})", R"({"cursor": 9223372036854775808})", "[]", "{} x"}) {
    EXPECT_FALSE(parse_feed_page(bad)) << bad;
  }
}

TEST_F(Connection, FirstConnectionTakesTheServerPositionWithoutReplaying) {
  hub.replies = {page(R"({"items": [{"type": "chat.message"}], "cursor": 900, "more": true})")};
  connector.outcomes.push_back(Script{}.then(1s, [this] { return stop_session(); }));
  run();
  EXPECT_EQ(hub.requests, std::vector<std::string>{"/api/v1/notify/events?after=0"});
  EXPECT_TRUE(host.dispatched.empty());
  ASSERT_FALSE(host.forced_writes.empty());
  EXPECT_EQ(host.forced_writes.front(), 900);
  EXPECT_TRUE(connector.closed);  // a stop in the main loop sends Close first
  EXPECT_EQ(host.persisted, std::vector<std::int64_t>{900});
  EXPECT_EQ(host.states, (std::vector<ConnState>{ConnState::connecting, ConnState::connected, ConnState::idle}));
  EXPECT_EQ(background_log(), std::vector<std::string>{"bağlandı"});
}

TEST_F(Connection, CatchUpReadsAtMostTenPagesAndReplaysTheirItems) {
  host.stored_cursor = -5;
  for (int i = 1; i <= 25; ++i) {
    hub.replies.push_back(page(R"({"items": [{"type": "chat.message", "n": )" + std::to_string(i) +
                               R"(}, {"x": 1}], "cursor": )" + std::to_string(i * 10) + R"(, "more": true})"));
  }
  connector.outcomes.push_back(Script{}.then(1s, [this] { return stop_session(); }));
  run();
  ASSERT_EQ(hub.requests.size(), 10u);
  EXPECT_EQ(hub.requests.front(), "/api/v1/notify/events?after=-5");
  EXPECT_EQ(hub.requests.back(), "/api/v1/notify/events?after=90");
  ASSERT_EQ(host.dispatched.size(), 20u);
  EXPECT_TRUE(host.dispatched[0].replayed);
  EXPECT_EQ(host.dispatched[0].payload.at("n"), 1);
  EXPECT_EQ(host.dispatched[1].type, "");  // an item without a type
  EXPECT_EQ(host.cursor_value, 100);
}

TEST_F(Connection, FailuresWithoutHandshakeBackOffExponentially) {
  jitter = 150;  // 150 mod (H*200+1)
  sleeper.on_sleep = [this](std::size_t n) { if (n == 7) signal.stop(); };
  run();
  std::vector<std::chrono::milliseconds> expected;
  for (int h : {1, 2, 4, 8, 16, 30, 30}) expected.push_back(std::chrono::milliseconds{h * 1000 + 150 % (h * 200 + 1)});
  EXPECT_EQ(sleeper.waits, expected);
  EXPECT_EQ(connector.attempts, 7);
  EXPECT_EQ(host.states.back(), ConnState::idle);  // stopped during the back-off: at once
  EXPECT_EQ(host.persisted.size(), 1u);
  EXPECT_EQ(background_log().front(), "bağlantı koptu: network: refused");
}

TEST_F(Connection, ServerClosingAfterEveryHandshakeKeepsTheFailureCountAtOne) {
  for (int i = 0; i < 4; ++i) {
    connector.outcomes.push_back(Script{}.then(0ms, [] { return net::WsEvent{net::WsEvent::Kind::Ended, {}}; }));
  }
  connector.outcomes.push_back(Script{}.then(0ms, [this] { return stop_session(); }));
  run();
  EXPECT_EQ(sleeper.waits, std::vector<std::chrono::milliseconds>(4, 1000ms));
  EXPECT_EQ(final_failures, 0u);
  EXPECT_EQ(std::ranges::count(background_log(), "bağlantı koptu: network: kapandı"), 4);
  EXPECT_EQ(std::count(host.states.begin(), host.states.end(), ConnState::offline), 4);
}

TEST_F(Connection, SleepIsDetectedBeforeLiveness) {
  connector.outcomes.push_back(Script{}.then(2s, [this] {
    clock.set_wall(clock.now() + 10min);  // the machine slept: the wall clock jumped
    return net::WsEvent{net::WsEvent::Kind::Other, {}};
  }));
  connector.outcomes.push_back(Script{}.then(0ms, [this] { return stop_session(); }));
  run();
  EXPECT_EQ(background_log().at(1), "bağlantı koptu: network: uyku sonrası yeniden bağlanma");
}

TEST_F(Connection, PingsKeepTheConnectionAliveSilenceEndsIt) {
  Script pings;
  for (int i = 0; i < 4; ++i) pings.then(60s, [] { return net::WsEvent{net::WsEvent::Kind::Other, {}}; });
  pings.then(10s, [] { return net::WsEvent{net::WsEvent::Kind::Ended, {}}; });
  connector.outcomes.push_back(pings);
  connector.outcomes.push_back(Script{});  // silent until the liveness check
  connector.outcomes.push_back(Script{}.then(0ms, [this] { return stop_session(); }));
  const auto start = clock.steady_now();
  run();
  // The pinged connection lived 250 s until the peer closed it; the silent one ended at its 105 s tick.
  EXPECT_EQ(background_log(), (std::vector<std::string>{"bağlandı", "bağlantı koptu: network: kapandı", "bağlandı",
                                                  "bağlantı koptu: network: canlılık zaman aşımı", "bağlandı"}));
  EXPECT_EQ(clock.steady_now() - start, 250s + 1s + 105s + 1s);
}

TEST_F(Connection, TheBadgeRefreshIsDebounced) {
  const auto start = clock.steady_now();
  // Ticks at 0 s (too early for the connect mark), 5 s (refresh), 10 s, 15 s.
  connector.outcomes.push_back(Script{}
                                   .text(6s, R"({"type": "chat.message", "payload": {}})")
                                   .text(500ms, R"({"type": "chat.message", "payload": {}})")
                                   .then(10s, [this] { return stop_session(); }));
  run();
  ASSERT_EQ(host.badge_refreshes.size(), 2u);
  EXPECT_EQ(host.badge_refreshes[0] - start, 5s);
  EXPECT_EQ(host.badge_refreshes[1] - start, 10s);
}

TEST_F(Connection, FramesAreParsedFilteredAndDispatched) {
  connector.outcomes.push_back(Script{}
                                   .text(1s, R"({"type": "chat.message"})")
                                   .text(0ms, R"({"payload": {"a": 1}})")
                                   .text(0ms, R"({"type": "hello"})")
                                   .text(0ms, R"({"type": "ping"})")
                                   .text(0ms, R"({"type": "pong"})")
                                   .text(0ms, "not json")
                                   .text(0ms, R"({"type": "notify.settings", "payload": {"sound": false}})")
                                   .then(0ms, [this] { return stop_session(); }));
  run();
  ASSERT_EQ(host.dispatched.size(), 3u);
  EXPECT_EQ(host.dispatched[0].type, "chat.message");
  EXPECT_TRUE(host.dispatched[0].payload.is_null());
  EXPECT_FALSE(host.dispatched[0].replayed);
  EXPECT_EQ(host.dispatched[1].type, "");
  EXPECT_EQ(host.dispatched[2].payload.at("sound"), false);
}

TEST_F(Connection, UnauthorizedSignsOutOnUpgradeAndOnCatchUp) {
  connector.outcomes.push_back(net::ConnError{net::ConnError::Kind::Unauthorized, "unauthorized"});
  run();
  EXPECT_EQ(host.invalid_sessions, 1);
  EXPECT_EQ(background_log(), std::vector<std::string>{"oturum geçersiz; arka plan bağlantısı durdu"});
  EXPECT_TRUE(host.persisted.empty());  // no cursor write on this path

  FakeHost second_host{clock};
  host.stored_cursor = 0;
  hub.replies = {net::HubReply{401, "text/plain", "expired"}};
  connector.outcomes.push_back(Script{});
  ConnectionTask task({clock, connector, hub, second_host, signal, sleeper, nullptr});
  second_host.stored_cursor = 3;
  task.run();
  EXPECT_EQ(second_host.invalid_sessions, 1);
  EXPECT_EQ(second_host.states.back(), ConnState::connected);  // the session layer sets signed_out
}

TEST_F(Connection, TicksRefreshOnScheduleAndWriteTheCursor) {
  const auto start = clock.steady_now();
  host.stored_cursor = 5;
  hub.replies = {page(R"({"cursor": 6})")};
  connector.outcomes.push_back(Script{}.then(1900s, [this] { return stop_session(); }));
  // Keep the connection alive: an Other frame every 50 s.
  Script& s = std::get<Script>(connector.outcomes.back());
  s.entries.clear();
  for (int i = 0; i < 38; ++i) s.then(50s, [] { return net::WsEvent{net::WsEvent::Kind::Other, {}}; });
  s.then(0ms, [this] { return stop_session(); });
  run();
  // On connect, then after 900 s (strictly more: at the 905 s tick), then 1810 s.
  ASSERT_EQ(host.conversation_refreshes.size(), 3u);
  EXPECT_EQ(host.conversation_refreshes[1] - start, 905s);
  ASSERT_EQ(host.prefs_refreshes.size(), 2u);
  EXPECT_EQ(host.prefs_refreshes[1] - start, 1805s);
  EXPECT_GE(host.forced_writes.size(), 1900u / 5);
  EXPECT_EQ(host.forced_writes.back(), 6);
}

// One connection's life in simulated time, with the task either waking for every tick or
// sleeping through the ticks that have nothing to do (a watch on clock jumps and a host
// that knows what its cursor file holds).
struct IdleRig : Fakes {
  explicit IdleRig(bool sleeping) : sleeping(sleeping) {
    host.knows_file = sleeping;
    host.stored_cursor = 5;
    hub.replies = {net::HubReply{200, "application/json", R"({"cursor": 6})"}};
  }
  static net::WsEvent ping() { return {net::WsEvent::Kind::Other, {}}; }
  net::WsEvent stop() {
    signal.stop();
    return {net::WsEvent::Kind::Woken, {}};
  }
  // The wall clock moves by `by` and the platform says so.
  net::WsEvent jump(std::chrono::seconds by) {
    clock.set_wall(clock.now() + by);
    jumps->jump();
    return {net::WsEvent::Kind::Woken, {}};
  }
  void run() {
    start = clock.steady_now();
    ConnectionTask task({clock, connector, hub, host, signal, sleeper, nullptr, sleeping ? jumps.get() : nullptr});
    task.run();
  }

  // What anyone outside could see, in seconds since the start.
  struct Seen {
    std::vector<std::string> log;
    std::vector<ConnState> states;
    std::vector<double> prefs, conversations, badges;
    std::vector<std::pair<double, std::int64_t>> cursor_file;  // when the file's content changed, and to what
    std::vector<std::int64_t> persisted;
    double ended = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() const {
    auto since = [this](std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    auto all_since = [&](const std::vector<std::chrono::steady_clock::time_point>& times) {
      std::vector<double> out;
      for (const auto t : times) out.push_back(since(t));
      return out;
    };
    Seen s{log.messages("varnisk::bg"), host.states, all_since(host.prefs_refreshes),
           all_since(host.conversation_refreshes), all_since(host.badge_refreshes), {}, host.persisted,
           since(clock.steady_now())};
    for (std::size_t i = 0; i < host.forced_writes.size(); ++i) {
      if (s.cursor_file.empty() || s.cursor_file.back().second != host.forced_writes[i]) {
        s.cursor_file.emplace_back(since(host.forced_write_times[i]), host.forced_writes[i]);
      }
    }
    return s;
  }

  bool sleeping;
  std::shared_ptr<platform::HeadlessClockJumps> jumps = std::make_shared<platform::HeadlessClockJumps>();
  std::chrono::steady_clock::time_point start;
};

TEST(IdleTicks, SleepingThroughTicksWithNothingToDoChangesNothingThatCanBeSeen) {
  struct Case {
    const char* name;
    std::function<void(IdleRig&)> script;
    int most_sleeping_wakes;
  };
  const Case cases[] = {
      {"pings for half an hour: the refreshes fall due at 5, 905, 1805 and 1810 s",
       [](IdleRig& r) {
         Script s;
         for (int i = 0; i < 38; ++i) s.then(50s, IdleRig::ping);
         s.then(0ms, [&r] { return r.stop(); });
         r.connector.outcomes.push_back(s);
       },
       4},
      {"silence ends the connection at the 105 s tick",
       [](IdleRig& r) {
         r.connector.outcomes.push_back(Script{});
         r.connector.outcomes.push_back(Script{}.then(0ms, [&r] { return r.stop(); }));
       },
       2},
      {"events debounce the badges and move the cursor, which the next tick writes",
       [](IdleRig& r) {
         r.connector.outcomes.push_back(Script{}
                                            .text(6s, R"({"type": "chat.message", "payload": {"cursor": 7}})")
                                            .text(500ms, R"({"type": "chat.message", "payload": {"cursor": 9}})")
                                            .then(40s, IdleRig::ping)
                                            .text(3s, R"({"type": "x", "payload": {"cursor": 12}})")
                                            .then(60s, [&r] { return r.stop(); }));
       },
       4},
      {"a sleep of ten minutes is found at the first tick after it",
       [](IdleRig& r) {
         r.connector.outcomes.push_back(
             Script{}.then(50s, IdleRig::ping).then(52s, [&r] { return r.jump(10min); }));
         r.connector.outcomes.push_back(Script{}.then(0ms, [&r] { return r.stop(); }));
       },
       3},
      {"a step of the clock by 3 s is no sleep",
       [](IdleRig& r) {
         r.connector.outcomes.push_back(Script{}
                                            .then(50s, IdleRig::ping)
                                            .then(17s, [&r] { return r.jump(3s); })
                                            .then(33s, IdleRig::ping)
                                            .then(40s, [&r] { return r.stop(); }));
       },
       3},
  };
  for (const auto& c : cases) {
    IdleRig polling(false);
    c.script(polling);
    polling.run();
    IdleRig sleeping(true);
    c.script(sleeping);
    sleeping.run();
    const auto seen = sleeping.seen();
    EXPECT_EQ(seen, polling.seen()) << c.name;
    EXPECT_LE(sleeping.connector.timeouts, c.most_sleeping_wakes) << c.name;
    EXPECT_GE(polling.connector.timeouts, 5 * c.most_sleeping_wakes) << c.name;
    EXPECT_EQ(sleeping.jumps->running(), 0u) << c.name;  // the watch ends with its connection
  }
}

TEST(IdleTicks, TheTimesOfWhatTheTicksDo) {
  IdleRig rig(true);
  rig.connector.outcomes.push_back(Script{}
                                       .text(6s, R"({"type": "chat.message", "payload": {"cursor": 7}})")
                                       .then(50s, IdleRig::ping)
                                       .then(50s, IdleRig::ping)
                                       .then(52s, [&rig] { return rig.jump(10min); }));
  rig.connector.outcomes.push_back(Script{}.then(0ms, [&rig] { return rig.stop(); }));
  rig.run();
  const auto seen = rig.seen();
  EXPECT_EQ(seen.badges, (std::vector<double>{5, 10}));
  EXPECT_EQ(seen.cursor_file, (std::vector<std::pair<double, std::int64_t>>{{0, 6}, {10, 7}}));
  // The jump came at 158 s; the tick after it, at 160 s, ends the connection.
  EXPECT_EQ(seen.log.at(1), "bağlantı koptu: network: uyku sonrası yeniden bağlanma");
  EXPECT_EQ(seen.ended, 160 + 1);  // then the back-off of 1 s and the stop
  EXPECT_EQ(rig.connector.timeouts, 3);  // 5 s, 10 s and 160 s
}

}  // namespace
}  // namespace varnisk::events
