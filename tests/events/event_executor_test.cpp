/*
 * Feeds JSON server events into an EventSession and checks the resulting toasts, call windows,
 * cursors and session context. The fixture joins a real State, NotificationCenter and Notifier to
 * fakes at the edges: a hub that answers by path, surfaces that record calls, a headless
 * notification service and a hand-moved clock. Spawned work is queued and runs when a test invokes
 * it, so the state before and after a fetch can both be inspected. Refreshers are called directly,
 * not through events, and the avatar cache and fetch are tested on plain temporary folders without
 * a session.
 */
#include "events/event_executor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "events/avatar_cache.h"
#include "events/refreshers.h"
#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "platform/headless/headless_notifications.h"
#include "support/state_fixture.h"

namespace varnisk::events {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Answers GET requests from a map keyed by the exact path, query string included. A path with no
// entry gives a network error, so a test that sets no reply exercises the offline route. The
// bounded get_within is left to the base class, which has to arrive at get for these replies to be
// found.
struct MapHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string& path) override {
    // Recorded before the lookup, so requests that fail can still be checked by path.
    requests.push_back(path);
    const auto it = replies.find(path);
    if (it == replies.end()) return fail(net::network_error("no route"));
    return it->second;
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const Json&) override {
    return net::HubReply{204, "", ""};
  }
  std::map<std::string, net::HubReply> replies;
  std::vector<std::string> requests;
};

struct Surfaces final : EventSurfaces {
  bool main_window_in_front() override { return in_front; }
  void open_call_window(const CallInfo& info) override { opened.push_back(info); }
  void close_incoming_call_window(const std::string& id) override { closed.push_back(id); }
  void forget_answered_call(const std::string& id) override { forgotten.push_back(id); }
  // Queues the task instead of running it. Tests call the stored function themselves, which keeps
  // everything on one thread and lets a hub reply be set between spawn and run.
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  bool in_front = false;
  std::vector<CallInfo> opened;
  std::vector<std::string> closed, forgotten;
  std::vector<std::function<void()>> tasks;
};

class Executor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters: the notification center is built from the state, its notifier needs the
    // backend, and the session is built from all of them. The user id "me" is what the presence
    // and read events in the tests refer to.
    state = testing::make_state(folder);
    notices = std::make_unique<notify::NotificationCenter>(*state);
    auto backend = std::make_shared<notify::DesktopToastBackend>(service, nullptr);
    notices->notifier.set(std::make_shared<notify::Notifier>(backend, clock));
    session = std::make_shared<EventSession>(*state, *notices, hub, "me", folder / "avatars", prefs, std::nullopt,
                                             state::kEnglish, clock, surfaces,
                                             [this](std::int64_t c) { cursors.push_back(c); }, "hub.example#me");
  }
  // Spawned tasks hold the session, and the session holds the surfaces: break the cycle.
  void TearDown() override { surfaces->tasks.clear(); }
  // Runs one event synchronously and passes on the dispatcher's result, which the first test reads
  // as "badge counts are now stale".
  bool dispatch(std::string_view type, std::string_view payload, bool replayed = false) {
    return dispatch_server_event(session, type, Json::parse(payload), replayed);
  }
  // Tags in the order shown. Two toasts sharing a tag give two entries, because a replacement does
  // not erase the earlier record.
  std::vector<std::string> shown_tags() const {
    std::vector<std::string> tags;
    for (const auto& n : service->shown()) tags.push_back(n.tag);
    return tags;
  }
  std::vector<ShownChatToast> remembered() {
    // The list is copied out of the context snapshot first, so both iterators come from one living
    // container; calling copy() twice would mix iterators of two temporaries.
    const auto toasts = session->ctx.copy().shown_chat_toasts;
    return {toasts.begin(), toasts.end()};
  }

  // Members are destroyed in reverse order, so the session goes before the clock, state and
  // notices it was built from, and the folder is removed last.
  testing::TempFolder folder;
  // 56 years of 365 days after the epoch is late 2025, which lies between the expired (2000) and
  // the future (2999) dndUntil values used below.
  core::ManualClock clock{std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 56}};
  std::unique_ptr<state::State> state;
  std::unique_ptr<notify::NotificationCenter> notices;
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::shared_ptr<MapHub> hub = std::make_shared<MapHub>();
  std::shared_ptr<Surfaces> surfaces = std::make_shared<Surfaces>();
  std::shared_ptr<core::Guarded<state::NotifPrefs>> prefs = std::make_shared<core::Guarded<state::NotifPrefs>>();
  std::shared_ptr<EventSession> session;
  std::vector<std::int64_t> cursors;
};

// A printf template: chat(1, 5) gives message "m1" with seq 5 in conversation c1. The sender is
// u2, not the session's own "me". A literal percent sign added here would have to be doubled.
constexpr const char* kChat = R"({"conversationId": "c1", "id": "m%d", "seq": %d, "sender": {"id": "u2", "name": "Ali"}})";
std::string chat(int id, int seq) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kChat, id, seq);
  return buf;
}

TEST_F(Executor, ShowsChatToastsRemembersThemAndReportsStaleBadges) {
  EXPECT_TRUE(dispatch("chat.message", chat(1, 5)));
  EXPECT_TRUE(dispatch("chat.message", chat(2, 9)));
  EXPECT_EQ(shown_tags(), (std::vector<std::string>{"chat:c1", "chat:c1"}));
  // Both messages were toasted, but one entry per tag is remembered: m2 with seq 9 has replaced m1
  // with seq 5.
  EXPECT_EQ(remembered(), (std::vector<ShownChatToast>{{"chat:c1", "m2", 9}}));
  EXPECT_FALSE(dispatch("chat.presence", R"({"userId": "me", "status": "dnd"})"));
  EXPECT_TRUE(session->ctx.copy().own_dnd);
  EXPECT_FALSE(dispatch("chat.message", chat(3, 10)));  // in do-not-disturb: no toast, no badge mark
  EXPECT_EQ(service->shown().size(), 2u);
}

TEST_F(Executor, CursorAdvancesOnlyForWrappedPayloads) {
  dispatch("user.renamed", R"({"cursor": 120, "data": null})");
  dispatch("user.renamed", R"({"cursor": 130})");
  dispatch("user.renamed", R"({"cursor": 1.5, "data": {}})");
  // A cursor counts when it is an integer and a "data" key is present, even if that is null. So
  // 120 is reported, 130 lacks "data", and 1.5 is not an integer.
  EXPECT_EQ(cursors, std::vector<std::int64_t>{120});
  EXPECT_FALSE(session->ctx.copy().conversations_refreshed_at);
}

TEST_F(Executor, MainWindowInFrontDropsToastsButStillOpensCallWindows) {
  surfaces->in_front = true;
  dispatch("chat.message", chat(1, 1));
  EXPECT_TRUE(service->shown().empty());
  // The toast is dropped entirely: it enters neither the history nor the remembered list, so a
  // later read event has nothing to withdraw.
  EXPECT_TRUE(notices->history.copy().empty());
  EXPECT_TRUE(remembered().empty());
  dispatch("call.ring", R"({"id": "call-1", "me": {"state": "ringing"}, "caller": {"name": "Ali"}})");
  EXPECT_TRUE(service->shown().empty());
  ASSERT_EQ(surfaces->opened.size(), 1u);
  EXPECT_EQ(surfaces->opened[0].labels.at("answer"), "Answer");
  EXPECT_EQ(surfaces->opened[0].lang, "en");
}

TEST_F(Executor, RingingTwiceTostsOnceAndCallGoneCleansUp) {
  const char* ring = R"({"id": "call-1", "me": {"state": "ringing"}, "caller": {"name": "Ali"}, "media": "video"})";
  dispatch("call.ring", ring);
  // Five minutes pass so that the missing second toast can't be put down to two rings arriving at
  // the same instant. The window request is still repeated for each ring.
  clock.advance(5min);
  dispatch("call.ring", ring);
  EXPECT_EQ(shown_tags(), std::vector<std::string>{"call:call-1"});
  EXPECT_EQ(surfaces->opened.size(), 2u);
  const auto toast = service->shown()[0];
  EXPECT_TRUE(toast.incoming_call);
  EXPECT_EQ(toast.buttons.size(), 3u);  // answer, answer with video, decline
  dispatch("call.update", R"({"id": "call-1", "state": "ended"})");
  EXPECT_EQ(surfaces->forgotten, std::vector<std::string>{"call-1"});
  EXPECT_EQ(service->withdrawn(), std::vector<std::string>{"call:call-1"});
  EXPECT_EQ(surfaces->closed, std::vector<std::string>{"call-1"});
}

TEST_F(Executor, WithdrawRemovesOnlyMatchingRememberedToasts) {
  dispatch("chat.message", chat(1, 7));
  dispatch("notify.activity", R"({"id": "a1", "module": "mail", "title": "M"})");
  dispatch("notify.activity", R"({"id": "a2", "module": "mail", "title": "N"})");
  // The read position is inclusive: seq 6 leaves the toast for seq 7 alone, while the later read
  // at seq 7 withdraws it.
  dispatch("chat.read", R"({"conversationId": "c1", "seq": 6, "userId": "me"})");
  EXPECT_TRUE(service->withdrawn().empty());  // seq 7 > 6 stays
  dispatch("activity.read", R"({"all": true})");
  // Marking all activity as read touches only the "act:" tags; the chat toast is still up until
  // its own read event.
  EXPECT_EQ(service->withdrawn(), (std::vector<std::string>{"act:a1", "act:a2"}));
  dispatch("chat.read", R"({"conversationId": "c1", "seq": 7, "userId": "me"})");
  EXPECT_EQ(service->withdrawn().back(), "chat:c1");
  EXPECT_TRUE(remembered().empty());
}

TEST_F(Executor, AvatarsComeFromTheCacheOrAFetchTask) {
  const char* activity = R"({"id": "a1", "module": "drive", "title": "Shared", "actor": {"id": "u-7"}})";
  dispatch("notify.activity", activity);
  ASSERT_EQ(surfaces->tasks.size(), 1u);  // not cached: fetched beside the task
  EXPECT_TRUE(service->shown().empty());
  // Set after the dispatch and before the task runs, which works because the request is made
  // inside the task. The "; q=1" parameter must be ignored when the type is mapped to the .png
  // extension.
  hub->replies["/api/v1/directory/users/u-7/photo?s=128"] = net::HubReply{200, "image/png; q=1", "PNGDATA"};
  surfaces->tasks[0]();
  ASSERT_EQ(service->shown().size(), 1u);
  EXPECT_EQ(service->shown()[0].image_path, (folder / "avatars" / "u-7.png").string());

  // Cached now: shown at once with the picture.
  dispatch("notify.activity", R"({"id": "a2", "module": "drive", "title": "Again", "actor": {"id": "u-7"}})");
  EXPECT_EQ(surfaces->tasks.size(), 1u);
  EXPECT_EQ(service->shown().back().image_path, (folder / "avatars" / "u-7.png").string());
}

TEST(AvatarCache, FreshnessMarkersAndPruning) {
  testing::TempFolder folder;
  const auto dir = folder / "avatars";
  std::filesystem::create_directories(dir);
  auto touch = [&](const std::string& name, std::filesystem::file_time_type when) {
    // The temporary stream closes at the end of this statement, before the time is set; a later
    // flush would overwrite the chosen modification time.
    std::ofstream(dir / name) << "x";
    std::filesystem::last_write_time(dir / name, when);
  };
  // The lookup takes no clock, so ages are relative to real time. Margins of an hour keep the
  // results independent of how fast the test runs.
  const auto now = std::filesystem::file_time_type::clock::now();
  touch("a.png", now - 1h);
  touch("a.none", now - 1h);
  touch("b.jpg", now - 25h);
  touch("c.none", now - 2h);
  touch("d.png", now + 1h);
  // a has both a fresh picture and a fresh no-photo marker, and the picture wins. b is 25 hours
  // old and counts as unknown, as does d, whose time lies in the future.
  EXPECT_TRUE(std::holds_alternative<CachedAvatar>(lookup_cached_avatar(dir, "a")));
  EXPECT_TRUE(std::holds_alternative<UnknownAvatar>(lookup_cached_avatar(dir, "b")));
  EXPECT_TRUE(std::holds_alternative<NoPhoto>(lookup_cached_avatar(dir, "c")));
  EXPECT_TRUE(std::holds_alternative<UnknownAvatar>(lookup_cached_avatar(dir, "d")));

  // With the five files above this makes 301. Their ages run from 0 to 295 minutes, so p295 is the
  // next oldest after b.jpg, and its survival shows that pruning stops after one removal. The
  // second prune starts at 300 and must remove nothing.
  for (int i = 0; i < 296; ++i) touch("p" + std::to_string(i) + ".png", now - std::chrono::minutes{i});
  prune_avatar_cache(dir);  // 301 entries: the oldest goes (b.jpg)
  EXPECT_FALSE(std::filesystem::exists(dir / "b.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "p295.png"));
  prune_avatar_cache(dir);
  EXPECT_TRUE(std::filesystem::exists(dir / "p295.png"));
}

TEST(AvatarFetch, StoresOnlyPngAndJpegWithinTheSizeLimit) {
  testing::TempFolder folder;
  MapHub hub;
  const std::string path = "/api/v1/directory/users/u1/photo?s=128";
  // A reply is stored only with status 200, an accepted type and a body from 1 to kAvatarMaxBytes
  // bytes. Only the 404 leaves a "no photo" marker; a 410 or a rejected picture leaves none, so
  // the user remains unknown.
  struct Case {
    net::HubReply reply;
    bool stored;
    bool marker;
  } cases[] = {
      {{200, "image/jpeg", "J"}, true, false},
      {{200, "image/jpg", "J"}, false, false},
      {{200, "image/webp", "W"}, false, false},
      {{200, "image/png", ""}, false, false},
      {{200, "image/png", std::string(kAvatarMaxBytes, 'p')}, true, false},
      {{200, "image/png", std::string(kAvatarMaxBytes + 1, 'p')}, false, false},
      {{404, "", ""}, false, true},
      {{410, "", ""}, false, false},
  };
  for (const auto& c : cases) {
    // A folder per case stops files from earlier cases satisfying later checks. The index comes
    // from the element's address, so c has to stay a reference. The folder is not created here;
    // the fetch does that.
    const auto dir = folder / ("d" + std::to_string(&c - cases));
    hub.replies[path] = c.reply;
    EXPECT_EQ(fetch_avatar_file(hub, dir, "u1").has_value(), c.stored) << c.reply.content_type << c.reply.status;
    EXPECT_EQ(std::filesystem::exists(dir / "u1.none"), c.marker);
  }
}

// A server slower than the limit: the clock passes while the request runs.
struct SlowHub final : net::HubPort {
  SlowHub(core::ManualClock& c, std::chrono::milliseconds t, net::HubReply r) : clock(c), takes(t), reply(std::move(r)) {}
  // Fails on purpose, so a fetch that goes around the time limit cannot store anything.
  Result<net::HubReply, net::ConnError> get(const std::string&) override { return fail(net::network_error("unlimited get")); }
  Result<net::HubReply, net::ConnError> get_within(const std::string&, std::chrono::milliseconds limit) override {
    limits.push_back(limit);
    // Moves the caller's clock during the request, so the code under test sees the time as already
    // spent when the reply arrives.
    clock.advance(takes);
    return reply;
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const Json&) override {
    return net::HubReply{204, "", ""};
  }
  core::ManualClock& clock;
  std::chrono::milliseconds takes;
  net::HubReply reply;
  std::vector<std::chrono::milliseconds> limits;
};

TEST(AvatarFetch, AWholeFetchGetsTwoSecondsAndStoresNothingAfterThem) {
  testing::TempFolder folder;
  core::ManualClock clock;
  // The limit is exclusive: 1999 ms stores the picture, 2000 ms does not. Lateness applies to the
  // marker too, so a 404 after 3000 ms writes nothing. The clock is shared and keeps running
  // across cases, so only elapsed time can decide.
  struct Case {
    std::chrono::milliseconds takes;
    net::HubReply reply;
    bool stored;
    bool marker;
  } cases[] = {
      {1999ms, {200, "image/png", "PNG"}, true, false},
      {2000ms, {200, "image/png", "PNG"}, false, false},
      {3000ms, {200, "image/jpeg", "JPG"}, false, false},
      {1000ms, {404, "", ""}, false, true},
      {3000ms, {404, "", ""}, false, false},
  };
  for (const auto& c : cases) {
    const auto dir = folder / ("d" + std::to_string(&c - cases));
    SlowHub hub(clock, c.takes, c.reply);
    EXPECT_EQ(fetch_avatar_file(hub, dir, "u1", clock).has_value(), c.stored) << c.takes.count();
    EXPECT_EQ(hub.limits, std::vector<std::chrono::milliseconds>{kAvatarFetchLimit});
    EXPECT_EQ(std::filesystem::exists(dir / "u1.none"), c.marker) << c.takes.count();
    std::error_code ec;
    // If the folder was never created, the error_code overload gives an end iterator instead of
    // throwing, and the count is 0.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir, ec), std::filesystem::directory_iterator());
    EXPECT_EQ(entries, (c.stored || c.marker) ? 1 : 0) << c.takes.count();  // no temporary file left behind
  }
}

TEST_F(Executor, RefreshersReadTheServerAnswers) {
  hub->replies["/api/v1/notify/settings"] = net::HubReply{200, "application/json", R"({"sound": false})"};
  hub->replies["/api/v1/chat/presence?users=me"] =
      net::HubReply{200, "application/json", R"({"items": [{"status": "dnd", "dndUntil": "2999-01-01T00:00:00Z"}]})"};
  refresh_notify_settings(*session);
  EXPECT_FALSE(session->ctx.copy().server_prefs.sound);
  EXPECT_TRUE(session->ctx.copy().own_dnd);
  hub->replies["/api/v1/notify/settings"] = net::HubReply{500, "text/plain", "down"};
  hub->replies["/api/v1/chat/presence?users=me"] =
      net::HubReply{200, "application/json", R"({"items": [{"status": "dnd", "dndUntil": "2000-01-01T00:00:00Z"}]})"};
  // The two answers are handled separately: the failed settings request keeps the earlier sound
  // value, while the presence reply is still applied and its past dndUntil ends do-not-disturb.
  refresh_notify_settings(*session);
  EXPECT_FALSE(session->ctx.copy().server_prefs.sound);  // kept
  EXPECT_FALSE(session->ctx.copy().own_dnd);

  Json items = Json::array();
  // More items than the limit, followed by a duplicate of c1. Items are taken in order, so c5000,
  // the 5001st, is already beyond the cap.
  for (int i = 0; i < 6000; ++i) items.push_back({{"id", "c" + std::to_string(i)}});
  items.push_back({{"id", "c1"}, {"name", "later"}});
  hub->replies["/api/v1/chat/conversations"] = net::HubReply{200, "application/json", Json{{"items", items}}.dump()};
  refresh_conversations(*session);
  auto ctx = session->ctx.copy();
  EXPECT_EQ(ctx.conversations.size(), kConversationLimit);
  EXPECT_FALSE(ctx.conversations.contains("c5000"));
  hub->replies["/api/v1/chat/conversations"] = net::HubReply{200, "application/json", R"({"items": [{"name": "no id"}]})"};
  // Without this step the final check would pass on the first refresh's timestamp. It shows that
  // an answer with no usable items still counts as a refresh, though the old list is kept.
  clock.advance(1s);
  refresh_conversations(*session);
  EXPECT_EQ(session->ctx.copy().conversations.size(), kConversationLimit);  // the old list stays
  EXPECT_EQ(session->ctx.copy().conversations_refreshed_at, clock.steady_now());
}

TEST_F(Executor, PresenceQueryEscapesTheUserId) {
  auto odd = std::make_shared<EventSession>(*state, *notices, hub, "a&b=c#d", folder / "av", prefs, std::nullopt,
                                            state::kEnglish, clock, surfaces, nullptr, "hub.example#odd");
  refresh_notify_settings(*odd);
  // Unescaped, "&" would start a new parameter and "#" would cut the query off. The presence
  // request is the last one made, hence back(); no reply is set, as only the path matters.
  EXPECT_EQ(hub->requests.back(), "/api/v1/chat/presence?users=a%26b%3Dc%23d");
}

}  // namespace
}  // namespace varnisk::events
