// Routing and gating of one server event (target: under 20 µs), and from a
// frame's text to the toast backend's show with the avatar cached (target:
// well under 5 ms; the loopback socket adds little on top).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "events/event_executor.h"
#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "platform/headless/headless_notifications.h"

namespace {

using namespace varnisk;

// The mention of "me" matches the user id in the route context below, and "c1" is the key of its
// one conversation, whose mode is "mentions". Parsing happens once at start-up, outside the
// timing.
const core::Json kChat = core::Json::parse(R"({"conversationId": "c1", "id": "m1", "seq": 3, "body": "lunch at noon?",
  "mentions": ["me"], "sender": {"id": "u2", "name": "Ali"}})");

void BM_RouteChatMessage(benchmark::State& st) {
  events::ServerPrefs prefs;
  // These hours wrap past midnight and are compared with the real time of day, so runs at
  // different hours may take different branches.
  prefs.quiet = events::Quiet{true, "22:00", "07:00", "Europe/Istanbul", {1, 2, 3}};
  std::map<std::string, events::Conv> conversations{{"c1", events::Conv{"c1", "Team", "group", "mentions", false, std::nullopt}}};
  const auto text = events::localized_lookup();
  const events::LocalSwitches local{true, true, {{"chat", true}}};
  for (auto _ : st) {
    // Rebuilt on every pass, so reading the system clock counts in the measured time.
    events::RouteContext ctx{std::chrono::system_clock::now(), "me", prefs, conversations, local, 1, true, false, text};
    benchmark::DoNotOptimize(events::route_server_event("chat.message", kChat, false, ctx));
  }
}
BENCHMARK(BM_RouteChatMessage);

struct Surfaces final : shell::EventSurfaces {
  bool main_window_in_front() override { return false; }
  void open_call_window(const shell::CallInfo&) override {}
  void close_incoming_call_window(const std::string&) override {}
  void forget_answered_call(const std::string&) override {}
  // Runs the task on the caller's thread before returning, so work the dispatch hands to spawn
  // falls inside the timed pass.
  void spawn(std::function<void()> task) override { task(); }
};

// Every request fails at once, so no pass waits on a network.
struct NoHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string&) override { return fail(net::network_error("x")); }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const core::Json&) override {
    return fail(net::network_error("x"));
  }
};

// The state, notifier and session are built once, untimed; each pass then composes a frame, parses
// it and dispatches it through them.
void BM_FrameToShow(benchmark::State& st) {
  // The process id keeps runs going on at the same time out of each other's folders.
  const auto dir = std::filesystem::temp_directory_path() / ("varnisk-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "avatars");
  // The file name must match the actor id "u-2" in the frame for the avatar to count as cached.
  std::ofstream(dir / "avatars" / "u-2.png") << "png";
  state::StateInit init;
  init.settings_path = dir / "settings.json";
  init.data_dir = dir;
  init.log_dir = dir / "logs";
  state::State state(std::move(init));
  // The notifier and the session share this clock, which moves only when the loop advances it.
  core::ManualClock clock;
  auto service = std::make_shared<platform::HeadlessNotifications>();
  notify::NotificationCenter notices(state);
  notices.notifier.set(
      std::make_shared<notify::Notifier>(std::make_shared<notify::DesktopToastBackend>(service, nullptr), clock));
  auto session = std::make_shared<events::EventSession>(state, notices, std::make_shared<NoHub>(), "me", dir / "avatars",
                                                        std::make_shared<core::Guarded<state::NotifPrefs>>(),
                                                        std::nullopt, state::kEnglish, clock,
                                                        std::make_shared<Surfaces>(), nullptr, "acct");
  std::int64_t n = 0;
  for (auto _ : st) {
    // A distinct activity each time so the duplicate filter lets it through; time moves past the burst window.
    const std::string frame = R"({"type": "notify.activity", "payload": {"id": "a)" + std::to_string(++n) +
                              R"(", "module": "drive", "title": "Shared", "actor": {"id": "u-2"}}})";
    const auto parsed = core::Json::parse(frame);
    events::dispatch_server_event(session, parsed.at("type").get<std::string>(), parsed.at("payload"), false);
    // Three seconds per event puts at most four in any ten seconds (at 0, 3, 6 and 9), without
    // real waiting.
    clock.advance(std::chrono::seconds{3});
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FrameToShow);

}  // namespace
