// From a server event's frame to the desktop's notification service, through the
// real D-Bus service: the program's whole road beside the raw hops, in one run.
//
// - The program: a child process running the App on the headless desktop as the
//   tests' app fixture does, linked to tests/peers/hub_server.js, with the real
//   D-Bus toast backend. Its event stream, connection task, executor, notifier and
//   backend are the program's own; its main loop runs on the child's main thread.
// - The raw hops: a child process with a bare Beast WebSocket client and a bare
//   GDBus Notify of the same kind of notice on the same bus.
// - The service: python3-dbusmock's notification daemon on a private bus the
//   benchmark starts; a monitor connection (BecomeMonitor) stamps each Notify the
//   moment the bus hands it over. The hub peer stamps the frame just before it
//   sends it; both stamps are CLOCK_MONOTONIC.
//
// BM_EventToNotify: warm events, one per child every 2.5 s (the burst limit allows
// five in ten seconds), alternating an activity (avatar cached) and a chat message;
// the medians and their ratio. BM_FirstEventAfterStart: the first event of a fresh
// process, 300 ms after it has connected; the medians over several starts. The
// server's preferences hold quiet hours in a named zone. Every sample is listed on
// standard error.
//
// Run: build/bench/event_to_notify_bench (it needs dbus-daemon, python3-dbusmock and
// node). VARNISK_NOTIFY_BENCH_BASELINE=<another build's event_to_notify_bench>
// measures that build's program too, side by side in the same rounds ("before_*").
// VARNISK_NOTIFY_BENCH_ROUNDS (default 60) and VARNISK_NOTIFY_BENCH_STARTS (default 12)
// set the sample counts; on a busy machine single samples vary by several
// milliseconds, so take a few hundred rounds before comparing medians.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/app.h"
#include "app/desktop_twins.h"
#include "config/embedded_files.h"
#include "core/url.h"
#include "platform/credential_store.h"
#include "platform/dbus/dbus_bus.h"
#include "platform/dbus/dbus_notifications.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_opener.h"
#include "platform/headless/headless_shortcuts.h"
#include "platform/headless/headless_window_placement.h"
#include "support/bounded_wait.h"
#include "support/hub_peer.h"
#include "support/main_loop_pump.h"
#include "support/notification_bus.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace varnisk;
namespace support = varnisk::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tok-bench-0123456789abcdef";
constexpr auto kSettle = 300ms;        // after a child is connected, before its first event
// One event per program every 2.5 s: never six in the burst limit's ten seconds, wherever a
// program's turn falls in the rounds.
constexpr auto kRoundSpacing = 2500ms;
constexpr auto kBurstWindow = 10500ms;
constexpr auto kQuietGap = 250ms;

int env_count(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// An activity naming an actor whose picture is cached, or a chat message. "#n" ends up
// in the notice's summary or body, so the monitor can tell the notices apart.
std::string event_frame(int n, bool activity) {
  const std::string mark = "#" + std::to_string(n);
  core::Json frame;
  if (activity) {
    frame = {{"type", "notify.activity"},
             {"payload",
              {{"id", "a" + std::to_string(n)}, {"module", "drive"}, {"kind", "drive.shared"},
               {"title", "Quarterly report shared " + mark}, {"preview", "Ali shared a file with you"},
               {"url", "/drive/f/12"}, {"actor", {{"id", "u-2"}, {"name", "Ali"}}}}}};
  } else {
    frame = {{"type", "chat.message"},
             {"payload",
              {{"conversationId", "c1"}, {"id", "m" + std::to_string(n)}, {"seq", n},
               {"body", "lunch at noon? " + mark}, {"mentions", core::Json::array()},
               {"sender", {{"id", "u-2"}, {"name", "Ali"}}}}}};
  }
  return frame.dump();
}

// ---------------------------------------------------------------------------------------------
// The program, as a child process.

int run_program_child(const std::string& bus, const std::string& hub_url, const fs::path& folder) {
  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  platform::headless::HeadlessShortcuts shortcuts;
  platform::headless::HeadlessWindowPlacement placement{desktop};
  app::DesktopTwins twins;
  auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
  if (!context) return 2;
  auto capabilities = config::CapabilityStore::create(context->capabilities);
  if (!capabilities) return 2;
  state::StateInit init;
  init.settings_path = folder / "config" / "settings.json";
  init.data_dir = folder / "data";
  init.log_dir = folder / "data" / "logs";
  init.secrets = platform::make_credential_store(platform::make_memory_keyring(), folder / "config");
  init.net = std::make_shared<net::NetConfig>(net::NetConfig{net::make_user_agent("1.1.12", "bench"), {}, {}, {}, {}});
  app::App app(app::with_twins({loop, desktop, opener, dialogs, shortcuts, placement, {}}, twins), std::move(*context),
               std::move(*capabilities), state::AppPaths{folder / "config", folder / "data", folder / "data" / "logs"},
               std::make_unique<state::State>(std::move(init)));
  if (!app.install_handlers()) return 2;
  auto service = platform::connect_dbus_notifications(bus);
  if (!service) return 3;
  app.install_notifier(*service);
  if (!app.setup_app({})) return 2;

  desktop.call_command("main", core::local_page_url("/index.html"), "set_server", core::Json{{"url", hub_url}}.dump());
  if (!support::pump_until(loop, [&] { return app.capabilities().server_capability_id().has_value(); })) return 4;
  desktop.call_command("main", hub_url + "/activity", "link_session",
                       core::Json{{"token", kToken}, {"userId", "me"}}.dump());
  if (!support::pump_until(loop, [&] { return app.state().conn_state.copy() == state::ConnState::connected; })) return 4;
  desktop.user_close("main");  // to the tray: notices show only while the main window is not in front
  // The actor's picture, as an earlier run of the program left it.
  const auto session = app.sessions().slot().running.copy();
  if (!session) return 4;
  fs::create_directories(session->avatar_dir);
  std::ofstream(session->avatar_dir / "u-2.png") << "\x89PNG\r\n\x1a\n";
  (void)support::wait_until([&] { return loop.drain() == 0; }, 2s, 1ms);
  std::printf("{\"ready\": true}\n");
  std::fflush(stdout);
  return loop.run();  // the parent ends the process
}

// ---------------------------------------------------------------------------------------------
// The raw hops, as a child process: a bare WebSocket client and a bare GDBus Notify.

GVariant* raw_notice(const std::string& mark) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const char* a : {"default", "", "action=open", "Open", "action=read", "Mark as read"}) {
    g_variant_builder_add(&actions, "s", a);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.varnisk.hub"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string("/tmp/avatars/u-2.png"));
  const std::string summary = "Quarterly report shared " + mark;
  return g_variant_new("(susssasa{sv}i)", "Varnisk Hub", 0u, "", summary.c_str(), "Ali shared a file with you",
                       &actions, &hints, -1);
}

int run_raw_child(const std::string& bus_address, int port) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  using boost::asio::ip::tcp;
  const auto bus = platform::open_dbus_connection(bus_address);
  if (!bus) return 3;
  try {
    boost::asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    const tcp::endpoint hub(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    ws.next_layer().connect(hub);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::authorization, "Bearer " + kToken);
      req.set("X-Client", "desktop");
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    std::printf("{\"ready\": true}\n");
    std::fflush(stdout);
    beast::flat_buffer buffer;
    while (true) {
      buffer.clear();
      ws.read(buffer);
      const std::string text = beast::buffers_to_string(buffer.data());
      const auto at = text.find('#');
      const std::string mark = text.substr(at, text.find_first_not_of("#0123456789", at) - at);
      GVariant* reply = g_dbus_connection_call_sync(
          bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
          "Notify", raw_notice(mark), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// The notification service and the monitor beside it.

// Stamps every Notify the bus passes on, with the text of its summary and body.
class NotifyMonitor {
 public:
  explicit NotifyMonitor(const std::string& address) {
    auto bus = platform::open_dbus_connection(address);
    if (!bus) return;
    bus_ = std::move(*bus);
    g_dbus_connection_add_filter(bus_.get(), &NotifyMonitor::filter, this, nullptr);
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&rules, "s", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'");
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, nullptr);
    monitoring_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  bool ready() const { return monitoring_; }

  // When the Notify whose texts hold `mark` went by; none within the limit.
  std::optional<Clock::time_point> wait_for(const std::string& mark, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> at;
    seen_.wait_for(lock, limit, [&] {
      for (const auto& [text, when] : notices_) {
        if (holds_mark(text, mark)) at = when;
      }
      return at.has_value();
    });
    return at;
  }

 private:
  // "#12" must not match "#123".
  static bool holds_mark(const std::string& text, const std::string& mark) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const auto end = at + mark.size();
      if (end == text.size() || text[end] < '0' || text[end] > '9') return true;
    }
    return false;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming) return message;
    const auto at = Clock::now();
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "Notify") != 0) {
      return message;
    }
    std::string text;
    if (GVariant* body = g_dbus_message_get_body(message); body && g_variant_n_children(body) >= 5) {
      for (gsize i : {gsize{3}, gsize{4}}) {
        GVariant* part = g_variant_get_child_value(body, i);
        if (g_variant_is_of_type(part, G_VARIANT_TYPE_STRING)) {
          text += std::string(g_variant_get_string(part, nullptr)) + "\n";
        }
        g_variant_unref(part);
      }
    }
    auto* monitor = static_cast<NotifyMonitor*>(self);
    {
      std::lock_guard lock(monitor->mutex_);
      monitor->notices_.emplace_back(std::move(text), at);
    }
    monitor->seen_.notify_all();
    g_object_unref(message);
    return nullptr;  // a monitor never answers what it sees
  }

  platform::glib::Object<GDBusConnection> bus_;
  bool monitoring_ = false;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::pair<std::string, Clock::time_point>> notices_;
};

// The notification service on a private bus, and the monitor beside it.
struct NotificationBus {
  support::MockNotificationBus service;
  std::unique_ptr<NotifyMonitor> monitor;

  NotificationBus() {
    if (service.ready()) monitor = std::make_unique<NotifyMonitor>(service.address());
  }
  bool ready() const { return monitor && monitor->ready(); }
  const std::string& address() const { return service.address(); }
};

NotificationBus& notification_bus() {
  static NotificationBus bus;
  return bus;
}

// ---------------------------------------------------------------------------------------------
// One side of the comparison: a child process with its own hub peer.

std::string self_program() { return fs::read_symlink("/proc/self/exe").string(); }

class Target {
 public:
  enum class Kind { Program, Raw };

  Target(std::string name, Kind kind, std::string program) : name_(std::move(name)) {
    hub_.add_token(kToken, "me", "Me");
    hub_.set_chat({{"conversations", {{{"id", "c1"}, {"name", "Team"}, {"kind", "group"}, {"notify", "all"}}}},
                   {"unread", 1},
                   {"feedCursor", 5}});
    // Quiet hours the user set at the server (they decide the sound): the on-connect refresh reads them.
    const std::string prefs = R"({"quiet": {"enabled": true, "from": "22:00", "to": "07:00", "tz": "Europe/Istanbul",
                                  "days": [1, 2, 3, 4, 5]}, "previews": true})";
    for (int i = 0; i < 2; ++i) hub_.script("/api/v1/notify/settings", 200, prefs);
    std::vector<std::string> argv{std::move(program)};
    if (kind == Kind::Program) {
      argv.insert(argv.end(), {"--program-child", notification_bus().address(), hub_.ip_url(), folder_.path().string()});
    } else {
      argv.insert(argv.end(), {"--raw-child", notification_bus().address(), std::to_string(hub_.port())});
    }
    child_ = std::make_unique<support::PeerProcess>(std::move(argv));
    const auto line = child_->next_json(30s);
    ready_ = line && line->is_object() && line->value("ready", false);
  }

  const std::string& name() const { return name_; }
  bool ready() const { return ready_; }

  // Milliseconds from the peer sending event n's frame to its Notify reaching the service.
  std::optional<double> sample(int n, bool activity) {
    const auto answer =
        core::parse_json(hub_.call("POST", "/_peer/push", core::Json{{"text", event_frame(n, activity)}}.dump()));
    if (!answer || !answer->is_object() || !answer->contains("at")) return std::nullopt;
    const std::int64_t sent_ns = std::stoll((*answer)["at"].get<std::string>());
    const auto seen = notification_bus().monitor->wait_for("#" + std::to_string(n));
    if (!seen) {
      std::fprintf(stderr, "%s: no Notify for event #%d\n", name_.c_str(), n);
      return std::nullopt;
    }
    const auto seen_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(seen->time_since_epoch()).count();
    return static_cast<double>(seen_ns - sent_ns) / 1e6;
  }

 private:
  std::string name_;
  support::HubPeer hub_;
  support::TempFolder folder_;
  std::unique_ptr<support::PeerProcess> child_;
  bool ready_ = false;
};

struct Side {
  std::string name;
  Target::Kind kind;
  std::string program;
};

std::vector<Side> sides() {
  std::vector<Side> out{{"raw", Target::Kind::Raw, self_program()}, {"after", Target::Kind::Program, self_program()}};
  if (const char* baseline = std::getenv("VARNISK_NOTIFY_BENCH_BASELINE"); baseline && *baseline) {
    out.push_back({"before", Target::Kind::Program, baseline});
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Medians per side, and each program side's ratio to the raw hops.
void report(benchmark::State& st, const char* name, const std::map<std::string, std::vector<double>>& samples) {
  const double raw = median(samples.at("raw"));
  for (const auto& [name, values] : samples) {
    st.counters[name + "_median_ms"] = median(values);
    st.counters[name + "_p90_ms"] = percentile(values, 0.9);
    st.counters[name + "_n"] = static_cast<double>(values.size());
    if (name != "raw" && raw > 0) st.counters[name + "_ratio"] = median(values) / raw;
  }
  std::fprintf(stderr, "%s\n", name);
  for (const auto& [name, values] : samples) {
    std::fprintf(stderr, "  %-6s median %7.3f ms  p90 %7.3f ms  n %zu  [", name.c_str(), median(values),
                 percentile(values, 0.9), values.size());
    for (double v : values) std::fprintf(stderr, " %.2f", v);
    std::fprintf(stderr, " ]\n");
  }
}

void BM_EventToNotify(benchmark::State& st) {
  if (!notification_bus().ready()) {
    st.SkipWithError("no dbus-daemon or python3-dbusmock");
    return;
  }
  const int rounds = env_count("VARNISK_NOTIFY_BENCH_ROUNDS", 60);
  std::vector<std::unique_ptr<Target>> targets;
  for (const auto& side : sides()) targets.push_back(std::make_unique<Target>(side.name, side.kind, side.program));
  for (const auto& t : targets) {
    if (!t->ready()) {
      st.SkipWithError(("child did not start: " + t->name()).c_str());
      return;
    }
  }
  std::this_thread::sleep_for(kSettle);
  int mark = 1000;
  // Each side's first event is the cold one (BM_FirstEventAfterStart); it and the
  // close-to-tray hint also count in the burst window, so that passes before the rounds.
  for (const auto& t : targets) {
    (void)t->sample(++mark, true);
    (void)t->sample(++mark, false);
  }
  std::this_thread::sleep_for(kBurstWindow);
  std::map<std::string, std::vector<double>> samples;
  for (auto _ : st) {
    for (int round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      // Sides take turns in a rotating order, so none is always first after the pause; each
      // event starts once the service and the previous side have finished with the last one.
      for (std::size_t k = 0; k < targets.size(); ++k) {
        Target& t = *targets[(k + static_cast<std::size_t>(round)) % targets.size()];
        if (const auto ms = t.sample(++mark, round % 2 == 0)) samples[t.name()].push_back(*ms);
        std::this_thread::sleep_for(kQuietGap);
      }
      std::this_thread::sleep_until(start + kRoundSpacing);
    }
    st.SetIterationTime(median(samples["after"]) / 1e3);
  }
  report(st, "event to Notify, warm", samples);
}
BENCHMARK(BM_EventToNotify)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstEventAfterStart(benchmark::State& st) {
  if (!notification_bus().ready()) {
    st.SkipWithError("no dbus-daemon or python3-dbusmock");
    return;
  }
  const int starts = env_count("VARNISK_NOTIFY_BENCH_STARTS", 12);
  std::map<std::string, std::vector<double>> samples;
  int mark = 500000;
  for (auto _ : st) {
    for (int start = 0; start < starts; ++start) {
      const auto all = sides();
      for (std::size_t k = 0; k < all.size(); ++k) {
        const Side& side = all[(k + static_cast<std::size_t>(start)) % all.size()];
        Target t(side.name, side.kind, side.program);
        if (!t.ready()) continue;
        std::this_thread::sleep_for(kSettle);
        // Activities and chat messages by turns over the starts.
        if (const auto ms = t.sample(++mark, start % 2 == 0)) {
          samples[side.name].push_back(*ms);
        }
      }
    }
    st.SetIterationTime(median(samples["after"]) / 1e3);
  }
  report(st, "first event after a start", samples);
}
BENCHMARK(BM_FirstEventAfterStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--program-child" || std::string(argv[1]) == "--raw-child")) {
    // The parent reads the children's output; their log lines would only clutter it.
    if (std::getenv("VARNISK_NOTIFY_BENCH_VERBOSE") == nullptr) (void)std::freopen("/dev/null", "w", stderr);
    if (std::string(argv[1]) == "--program-child" && argc == 5) return run_program_child(argv[2], argv[3], argv[4]);
    if (std::string(argv[1]) == "--raw-child" && argc == 4) return run_raw_child(argv[2], std::atoi(argv[3]));
    return 64;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
