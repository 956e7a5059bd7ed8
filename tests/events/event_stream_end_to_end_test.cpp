// The road of one chat message: a real WebSocket peer pushes it, the connection
// task dispatches it, a toast with reply and read buttons appears, the reply is
// posted to the right conversation, the conversation is marked read and the
// unread count on the title follows.
#include <gtest/gtest.h>

#include <thread>

#include "events/event_connection_host.h"
#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "notify/toast_activation.h"
#include "platform/headless/headless_notifications.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::events {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The session a host belongs to, answered by the test's functions (a missing one does nothing).
struct Owner final : OwningSession {
  Owner(std::function<void(ConnState)> state, std::function<bool()> current, std::function<void()> out)
      : on_state(std::move(state)), on_current(std::move(current)), on_sign_out(std::move(out)) {}
  void set_connection_state(ConnState state) override {
    // The cursor tests below build an Owner from nullptr, and calling an empty std::function
    // throws std::bad_function_call, so each call is checked first.
    if (on_state) on_state(state);
  }
  // Without a function the answer is false, which the host takes as a session that has been
  // replaced and must not be signed out.
  bool still_current() const override { return on_current && on_current(); }
  void sign_out() override {
    if (on_sign_out) on_sign_out();
  }
  std::function<void(ConnState)> on_state;
  std::function<bool()> on_current;
  std::function<void()> on_sign_out;
};

// A hub with canned answers, chosen by the exact path. The connection thread and the test thread
// both use it, so the recorded calls and the badge text are touched under the mutex.
struct ServerApi final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string& path) override {
    std::lock_guard lock(mutex);
    gets.push_back(path);
    // The position in the path must be the 0 that MemoryCursor::load returns. The answered 5 is
    // what the test finds in the cursor store at the end.
    if (path == "/api/v1/notify/events?after=0") return net::HubReply{200, "application/json", R"({"cursor": 5})"};
    // The event itself carries no conversation name, so "Team" can reach the toast title only
    // through this answer.
    if (path == "/api/v1/chat/conversations")
      return net::HubReply{200, "application/json", R"({"items": [{"id": "c1", "name": "Team"}]})"};
    if (path == "/api/v1/home/badges") return net::HubReply{200, "application/json", badges};
    return net::HubReply{404, "", ""};
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string& method, const std::string& path, const json& body) override {
    std::lock_guard lock(mutex);
    sends.push_back(method + " " + path + " " + body.dump());
    // The first send already clears the unread count, be it the reply or the read mark. From then
    // on a badge read gives 0 conversations and the title loses its count.
    badges = R"({"activity": 0, "chat": {"conversations": 0}})";
    return net::HubReply{204, "", ""};
  }
  std::mutex mutex;
  std::string badges = R"({"chat": {"conversations": 1}})";
  std::vector<std::string> gets, sends;
};

// Keeps each title text in order, since the test needs the latest one and updates may come from
// the connection thread.
struct Title final : notify::UnreadIndicators {
  void update_tray_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex);
    titles.push_back(text);
  }
  void update_taskbar_overlay(std::uint32_t) override {}
  // Returns a copy, so the caller can look at size and last entry without holding the lock.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return titles;
  }
  std::mutex mutex;
  std::vector<std::string> titles;
};

struct NoWindows final : EventSurfaces {
  bool main_window_in_front() override { return false; }
  void open_call_window(const CallInfo&) override {}
  void close_incoming_call_window(const std::string&) override {}
  void forget_answered_call(const std::string&) override {}
  // Runs the task on the caller's thread, so its effects are there when spawn returns and no extra
  // thread has to be joined.
  void spawn(std::function<void()> task) override { task(); }
};

struct MemoryCursor final : CursorStore {
  std::int64_t load() override { return 0; }
  bool persist(std::int64_t c) override {
    last = c;
    return true;
  }
  // Written through the host on the connection thread and read by the test. The start value -1
  // differs from the loaded 0 and from the expected 5, so a missing write can't pass for a good
  // one.
  std::atomic<std::int64_t> last{-1};
};

// Ignores each request for a window or a page. The reply and the read mark are checked on
// ServerApi, not here.
struct InlineShell final : notify::ActivationShell {
  void show_main_window() override {}
  void navigate_main_window(const std::string&) override {}
  void open_external_url(const std::string&) override {}
  Status open_quick_reply_window(const std::string&, const std::string&) override { return {}; }
  Status run_call_action(const std::string&, const std::string&) override { return {}; }
  void close_quick_reply_window() override {}
};

TEST(EventStreamEndToEnd, ChatMessageToReplyAndReadMark) {
  // The sender is "u2" because a message from "me" raises no toast. The id c1 and seq 12 come back
  // later in the paths and the body of the two requests.
  const json message = {{"type", "chat.message"},
                        {"payload", {{"conversationId", "c1"}, {"id", "m1"}, {"seq", 12}, {"body", "lunch?"},
                                     {"sender", {{"id", "u2"}, {"name", "Ali"}}}}}};
  // The event is dumped to text and that text is placed inside another JSON document, so the peer
  // gets the frame as a string it can send unchanged.
  testing::PeerProcess peer(testing::node_peer("ws_server.js", {json{{"frames", json::array({json{{"text", message.dump()}}})}}.dump()}));
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());

  testing::TempFolder folder;
  auto state = testing::make_state(folder);
  notify::NotificationCenter notices(*state);
  // Shared by the backend and the test: the backend puts toasts into it, the test reads them and
  // plays the user's click.
  auto service = std::make_shared<platform::HeadlessNotifications>();
  std::mutex activations_mutex;
  std::vector<std::pair<std::string, notify::ToastActivation>> activations;
  // The callback only stores the activation. The test handles it later on its own thread, where
  // the order of steps is under its control.
  auto backend = std::make_shared<notify::DesktopToastBackend>(service, [&](const std::string& key, const notify::ToastActivation& a) {
    std::lock_guard lock(activations_mutex);
    activations.emplace_back(key, a);
  });
  // The notifier is set before the connection thread starts, so a toast for the very first frame
  // already has a backend to go to.
  notices.notifier.set(std::make_shared<notify::Notifier>(backend, core::system_clock()));

  auto api = std::make_shared<ServerApi>();
  auto title = std::make_shared<Title>();
  auto session = std::make_shared<EventSession>(*state, notices, api, "me", folder / "avatars",
                                                std::make_shared<core::Guarded<state::NotifPrefs>>(), std::nullopt,
                                                state::kEnglish, core::system_clock(), std::make_shared<NoWindows>(),
                                                nullptr, base + "#me");
  auto cursor = std::make_shared<MemoryCursor>();
  std::vector<ConnState> states;
  // The state callback runs on the connection thread, hence a lock of its own for the list.
  std::mutex states_mutex;
  EventConnectionHost host(session, cursor, title,
                           std::make_shared<Owner>(
                               [&](ConnState s) {
                                 std::lock_guard lock(states_mutex);
                                 states.push_back(s);
                               },
                               [] { return true; }, [] {}));
  net::WsConnectOptions options;
  options.base_url = base;
  options.token = "secret-token";
  // The WebSocket handshake is made as an HTTP/1.1 Upgrade request, so the client is held to that
  // version.
  options.client = *net::build_http_client(net::NetConfig{}, /*http1_only=*/true);
  net::BeastWsConnector connector(options);
  core::StopSignal signal(3);
  SignalSleeper sleeper;
  // The task works on references to locals. They are declared before the thread object and so
  // outlive it, and the test joins the thread before it reads the final values.
  varnisk::testing::BoundedThread task_thread([&] {
    ConnectionTask task({core::system_clock(), connector, *api, host, signal, sleeper, nullptr});
    task.run();
  });

  // The peer reports the upgrade request it received, so this also waits until the connection has
  // really reached it.
  const auto upgrade = peer.next_json();
  ASSERT_TRUE(upgrade);
  const auto& headers = upgrade->at("headers");
  // The header list is read by position. The token was set without "Bearer ", so the prefix must
  // come from the connector.
  EXPECT_EQ(headers[3], "Bearer secret-token");

  // The toast is raised on the other thread, so the test polls. ASSERT is needed because front()
  // on an empty list is undefined behaviour.
  ASSERT_TRUE(testing::wait_until([&] { return !service->on_screen().empty(); }));
  const auto toast = service->on_screen().front();
  EXPECT_EQ(toast.tag, "chat:c1");
  // Sender name, middle dot, conversation name. An unknown conversation would give just "Ali", so
  // this also proves that the conversation list was loaded before the message was routed.
  EXPECT_EQ(toast.summary, "Ali \u00b7 Team");
  EXPECT_EQ(toast.body, "lunch?");
  // The count is asserted before index 1 is read. The reply button comes first and the read button
  // second.
  ASSERT_EQ(toast.buttons.size(), 2u);
  EXPECT_EQ(toast.buttons[1].key, "action=read");

  // The badge refresh after the connect mark shows one unread conversation on the title.
  ASSERT_TRUE(testing::wait_until([&] {
    // One snapshot serves both checks. This wait has to come before the reply: ServerApi sets the
    // badges to 0 on the first send, and "1 unread" could then fail to appear at all.
    const auto t = title->snapshot();
    return !t.empty() && t.back() == "Varnisk Hub \u2014 1 unread";
  }));

  // The tag names the toast, the key names the button, and the third value is the text typed by
  // the user.
  service->activate({"chat:c1", "action=reply", std::string("on my way")});
  std::pair<std::string, notify::ToastActivation> activation;
  {
    std::lock_guard lock(activations_mutex);
    // There is no wait here, so the test relies on activate having called the callback before it
    // returned.
    ASSERT_EQ(activations.size(), 1u);
    activation = activations[0];
  }
  testing::FakeRunningSession client;
  // Hands out the same ServerApi as the connection uses, so the requests of the action land in the
  // list checked below.
  client.on_client = [&] { return std::optional<notify::ActionClient>(notify::ActionClient{base + "#me", api}); };
  testing::FakeRuntime runtime;
  notify::ActionDeps deps{*state, notices, client, title, runtime};
  InlineShell shell;
  notify::handle_notification_action(deps, shell, activation.first, activation.second);
  {
    std::lock_guard lock(api->mutex);
    // The order counts: the reply is posted first and the conversation is marked read after it,
    // with the seq 12 of the message that raised the toast.
    ASSERT_EQ(api->sends.size(), 2u);
    // nlohmann's dump sorts object keys by name, so "body" leads, and starts_with leaves room for
    // further members after it.
    EXPECT_TRUE(api->sends[0].starts_with(R"(POST /api/v1/chat/conversations/c1/messages {"body":"on my way")"));
    EXPECT_EQ(api->sends[1], R"(PUT /api/v1/chat/conversations/c1/read {"seq":12})");
  }
  // Checked without a wait: the badge refresh that follows the action must be done when the
  // handler returns.
  EXPECT_EQ(title->snapshot().back(), "Varnisk Hub");

  // Stop comes before join, otherwise run() would have no reason to end. After the join no more
  // cursor writes or state changes can arrive.
  signal.stop();
  task_thread.join();
  EXPECT_EQ(cursor->last.load(), 5);
  std::lock_guard lock(states_mutex);
  EXPECT_EQ(states.back(), ConnState::idle);
  // 1005 is the WebSocket code for a close frame without a status code. The default 0 makes the
  // check fail if the peer's line has no "closed" member.
  EXPECT_EQ(peer.next_json()->value("closed", 0), 1005);
}

// Cursor writes and the guard of the sign-out path, without a network.
struct NullHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string&) override { return fail(net::network_error("offline")); }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const json&) override {
    return fail(net::network_error("offline"));
  }
};

// Starts at 100, so the positions in the tests below can be read as distances from that value.
struct RecordingCursor final : CursorStore {
  std::int64_t load() override { return 100; }
  bool persist(std::int64_t c) override {
    // Recorded before the answer is given, so a failed attempt counts as well.
    writes.push_back(c);
    return !failing;
  }
  std::vector<std::int64_t> writes;  // every attempt
  bool failing = false;
};

std::shared_ptr<EventSession> offline_session(state::State& state, notify::NotificationCenter& notices,
                                              const std::filesystem::path& avatars) {
  return std::make_shared<EventSession>(state, notices, std::make_shared<NullHub>(), "me", avatars,
                                        std::make_shared<core::Guarded<state::NotifPrefs>>(), std::nullopt,
                                        state::kEnglish, core::system_clock(), std::make_shared<NoWindows>(),
                                        nullptr, "acct");
}

TEST(EventConnectionHost, CursorWritesEveryTwentyPositionsAndStaleSessionsDoNotSignOut) {
  testing::TempFolder folder;
  auto state = testing::make_state(folder);
  notify::NotificationCenter notices(*state);
  auto session = offline_session(*state, notices, folder / "a");
  auto store = std::make_shared<RecordingCursor>();
  bool current = true;
  int sign_outs = 0;
  EventConnectionHost host(session, store, nullptr, std::make_shared<Owner>(nullptr, [&] { return current; }, [&] { ++sign_outs; }));
  host.load_event_cursor();
  host.update_event_cursor(100, true);
  // 105 and 119 are 5 and 19 positions past the last write, so they move the cursor in memory
  // only. The next one, 120, is 20 past it and is written.
  for (std::int64_t c : {105, 119}) host.update_event_cursor(c, false);
  EXPECT_EQ(store->writes, std::vector<std::int64_t>{100});
  host.update_event_cursor(120, false);
  // A lower position neither moves the cursor back nor causes a write.
  host.update_event_cursor(110, false);
  EXPECT_EQ(store->writes, (std::vector<std::int64_t>{100, 120}));
  host.update_event_cursor(90, true);  // behind: the cursor stays at the higher position
  EXPECT_EQ(store->writes.back(), 120);
  // The session passes its position on to the host's store: 140 - 120 = 20, just enough for a
  // write.
  session->advance_cursor(140);  // payloads with "cursor" and "data" use the same rule
  EXPECT_EQ(store->writes.back(), 140);

  host.session_invalid();
  EXPECT_EQ(sign_outs, 1);
  current = false;  // an account switch happened meanwhile
  host.session_invalid();
  EXPECT_EQ(sign_outs, 1);
}

TEST(EventConnectionHost, AForcedWriteIsLeftOutOnlyWhenTheFileHoldsThePosition) {
  testing::TempFolder folder;
  auto state = testing::make_state(folder);
  notify::NotificationCenter notices(*state);
  auto store = std::make_shared<RecordingCursor>();
  EventConnectionHost host(offline_session(*state, notices, folder / "a"), store, nullptr, nullptr);
  host.load_event_cursor();
  EXPECT_FALSE(host.cursor_saved());  // the loaded file may be another user's
  host.update_event_cursor(100, true);
  EXPECT_TRUE(host.cursor_saved());
  host.update_event_cursor(100, true);
  // 90 is behind the cursor, so the forced update still concerns 100, which is already in the
  // file.
  host.update_event_cursor(90, true);
  EXPECT_EQ(store->writes, std::vector<std::int64_t>{100});  // the file holds 100 already
  // One position further is too little for an unforced write, so memory (101) and file (100) now
  // differ.
  host.update_event_cursor(101, false);
  EXPECT_FALSE(host.cursor_saved());
  host.update_event_cursor(101, true);
  EXPECT_EQ(store->writes, (std::vector<std::int64_t>{100, 101}));

  store->failing = true;  // a read-only folder: every forced update tries again
  host.update_event_cursor(102, true);
  host.update_event_cursor(102, true);
  EXPECT_FALSE(host.cursor_saved());
  store->failing = false;
  host.update_event_cursor(102, true);
  EXPECT_TRUE(host.cursor_saved());
  // The 102 appears three times: two failed attempts and the one that succeeded.
  EXPECT_EQ(store->writes, (std::vector<std::int64_t>{100, 101, 102, 102, 102}));
  host.persist_event_cursor(102);  // the stop writes whatever the file holds
  EXPECT_EQ(store->writes.size(), 6u);
}

}  // namespace
}  // namespace varnisk::events
