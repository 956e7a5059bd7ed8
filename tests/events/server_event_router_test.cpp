/*
 * Checks how a server event is turned into a list of actions for the client. Each test sets up
 * conversations, switches and preferences in the fixture, routes a JSON payload and compares the
 * kinds and contents of the actions. The router gets its whole context by argument and only
 * returns what should happen; nothing is shown or stored here. The order of the actions is part of
 * what is checked, and an empty list means that the event is dropped without even a badge refresh.
 */
#include "events/server_event_router.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace varnisk::events {
namespace {

using core::Json;

// Routes events for the user "me" over a small, changeable context.
class Router : public ::testing::Test {
 protected:
  std::vector<NotifyAction> route(std::string_view type, std::string_view payload, bool replayed = false) {
    // The context is built anew for each call, so a change to a fixture member takes effect at the
    // next route. The text lookup wraps the key in angle brackets, which tells a looked-up label
    // from text of the payload.
    RouteContext ctx{now, "me", prefs, conversations, local, 1, previews_allowed, own_dnd,
                     [](std::uint8_t, std::string_view key) { return "<" + std::string(key) + ">"; }};
    return route_server_event(type, Json::parse(payload), replayed, ctx);
  }
  // The reference points into the given list. With a temporary list, copy the result or use it
  // within the same expression, or it will dangle.
  static const Show& show_in(const std::vector<NotifyAction>& actions) {
    for (const auto& a : actions) {
      if (const auto* s = std::get_if<Show>(&a)) return *s;
    }
    throw std::runtime_error("no Show");
  }
  // Reduces each action to its index in the variant, so kinds and order can be compared in one
  // step.
  static std::vector<std::size_t> kinds(const std::vector<NotifyAction>& actions) {
    std::vector<std::size_t> out;
    for (const auto& a : actions) out.push_back(a.index());
    return out;
  }
  static std::vector<std::string> action_ids(const Show& s) {
    std::vector<std::string> ids;
    for (const auto& a : s.notification.actions) ids.push_back(a.id);
    return ids;
  }
  // The key is read before the move: std::move is just a cast, and c is emptied only inside the
  // assignment, after the index has been worked out.
  void add_conv(Conv c) { conversations[c.id] = std::move(c); }

  // Fixed at noon UTC on 2026-12-14, since mute times and the key for missed calls are computed
  // from it.
  std::chrono::system_clock::time_point now = date::sys_days{date::year{2026} / 12 / 14} + std::chrono::hours{12};
  ServerPrefs prefs;
  std::map<std::string, Conv> conversations;
  LocalSwitches local;
  bool previews_allowed = true;
  bool own_dnd = false;
};

// These are the positions of the alternatives in NotifyAction. They must be changed together with
// the order of the variant.
constexpr std::size_t kShow = 0, kIncoming = 1, kGone = 2, kBadges = 3, kPrefs = 4, kDnd = 5, kStale = 6,
                      kWithdraw = 7;

TEST_F(Router, ChatMessageToKnownConversationShowsReplyAndReadButtons) {
  // By position: id, name, kind, notification mode, notify_all and muted_until.
  add_conv({"c1", "Team", "group", "", std::nullopt, std::nullopt});
  const auto actions = route("chat.message",
                             R"({"conversationId": "c1", "id": "m9", "seq": 41, "body": "hi\r\nthere",
                                 "sender": {"id": "u2", "name": "Ayşe"}})");
  ASSERT_EQ(kinds(actions), (std::vector<std::size_t>{kShow, kBadges}));
  const Show& s = show_in(actions);
  EXPECT_EQ(s.notification.key, "chat:c1");
  EXPECT_EQ(s.notification.group, "chat:c1");
  EXPECT_EQ(s.notification.title, "Ayşe \u00b7 Team");
  // The line break "\r\n" is reduced to "\n".
  EXPECT_EQ(s.notification.body, "hi\nthere");
  EXPECT_EQ(action_ids(s), (std::vector<std::string>{"reply", "read"}));
  EXPECT_EQ(s.notification.actions[0].label, "<act_reply>");
  EXPECT_EQ(s.notification.send_label, "<act_send>");
  EXPECT_EQ(s.notification.reply_placeholder, "<reply_placeholder>");
  EXPECT_EQ(s.notification.category, "im.received");
  EXPECT_FALSE(s.notification.silent);
  // The duplicate key is made from the message, the toast key from the conversation. A second
  // message in c1 therefore isn't a duplicate, yet it shares the toast key of the first.
  EXPECT_EQ(s.dedup_key, "msg:m9");
  EXPECT_EQ(s.context.link, "/chat?c=c1");
  // The seq travels with the toast, so that a later read mark can say how far the conversation was
  // read.
  EXPECT_EQ(s.context.chat, (ChatRef{"c1", 41}));
}

TEST_F(Router, ChatMessagesThatNeverNotify) {
  add_conv({"c1", "", "", "", std::nullopt, std::nullopt});
  // In order: own message, empty conversation id, sender without id, call entry, system entry,
  // deleted message. None of them asks for a badge refresh either.
  const char* silent[] = {
      R"({"conversationId": "c1", "sender": {"id": "me"}})",
      R"({"conversationId": "", "sender": {"id": "u2"}})",
      R"({"conversationId": "c1", "sender": {}})",
      R"({"conversationId": "c1", "sender": {"id": "u2"}, "kind": "call"})",
      R"({"conversationId": "c1", "sender": {"id": "u2"}, "kind": "system"})",
      R"({"conversationId": "c1", "sender": {"id": "u2"}, "deletedAt": "2026-01-01T00:00:00Z"})",
  };
  for (const char* p : silent) EXPECT_TRUE(route("chat.message", p).empty()) << p;
  // A null deletedAt counts as not deleted.
  EXPECT_FALSE(route("chat.message", R"({"conversationId": "c1", "sender": {"id": "u2"}, "deletedAt": null})").empty());
  // Catch-up items never toast, mentions included.
  EXPECT_TRUE(route("chat.message", R"({"conversationId": "c1", "sender": {"id": "u2"}, "mentions": ["me"]})", true)
                  .empty());
}

TEST_F(Router, UnknownConversationMarksTheListStaleAndTitlesBySender) {
  const auto actions = route("chat.message", R"({"conversationId": "new", "sender": {"id": "u2", "name": "Ali"}})");
  // The stale mark comes first, then the toast. No name is known for the conversation, so the
  // title is the sender alone.
  ASSERT_EQ(kinds(actions), (std::vector<std::size_t>{kStale, kShow, kBadges}));
  EXPECT_EQ(show_in(actions).notification.title, "Ali");
  EXPECT_EQ(show_in(actions).notification.body, "<new_message>");
}

TEST_F(Router, PayloadWithCursorAndDataIsRoutedOnData) {
  // The payload is unwrapped only when "cursor" and "data" are both there. In the second call
  // there is no "data", so the members are read from the payload itself.
  EXPECT_EQ(kinds(route("chat.presence", R"({"cursor": 5, "data": {"userId": "me", "status": "dnd"}})")),
            (std::vector<std::size_t>{kDnd}));
  EXPECT_EQ(kinds(route("chat.presence", R"({"cursor": 5, "userId": "me", "status": "dnd"})")),
            (std::vector<std::size_t>{kDnd}));
}

TEST_F(Router, ConversationModesMutesAndMentions) {
  // "none" silences even a mention. "mentions" lets through mentions and replies to one's own
  // message.
  add_conv({"none", "N", "", "none", std::nullopt, std::nullopt});
  add_conv({"ment", "M", "", "mentions", std::nullopt, std::nullopt});
  // A mute that is still running stops plain messages, but a mention gets through.
  add_conv({"muted", "U", "", "", std::nullopt, "2099-01-01T00:00:00Z"});
  // A mute time that can't be read counts as no mute.
  add_conv({"badmute", "B", "", "", std::nullopt, "tomorrow"});
  // notify_all is false here, so a general mention needs a closer look: if mentionDirect is
  // present, only that list decides, and if it is missing, "mentions" is used. An empty
  // mentionDirect makes it a plain message, which is still shown under "chat".
  add_conv({"direct", "D", "", "", false, std::nullopt});
  struct Case {
    const char* payload;
    bool shown;
    const char* group;  // local key chosen by the gate: visible through the switches below
  } cases[] = {
      {R"({"conversationId": "none", "sender": {"id": "u2"}, "mentions": ["me"]})", false, ""},
      {R"({"conversationId": "ment", "sender": {"id": "u2"}})", false, ""},
      {R"({"conversationId": "ment", "sender": {"id": "u2"}, "replyTo": {"senderId": "me"}})", true, "chat"},
      {R"({"conversationId": "ment", "sender": {"id": "u2"}, "mentions": ["me"]})", true, "mentions"},
      {R"({"conversationId": "muted", "sender": {"id": "u2"}})", false, ""},
      {R"({"conversationId": "muted", "sender": {"id": "u2"}, "mentions": ["me"]})", true, "mentions"},
      {R"({"conversationId": "badmute", "sender": {"id": "u2"}})", true, "chat"},
      {R"({"conversationId": "direct", "sender": {"id": "u2"}, "mentions": ["me"], "mentionDirect": []})", true,
       "chat"},
      {R"({"conversationId": "direct", "sender": {"id": "u2"}, "mentions": ["me"], "mentionDirect": ["me"]})", true,
       "mentions"},
      {R"({"conversationId": "direct", "sender": {"id": "u2"}, "mentions": ["me"]})", true, "mentions"},
  };
  for (const auto& c : cases) {
    // Sound off for "chat" only shows which local key the gate was asked about.
    local.modules = {};
    prefs.modules = {};
    // First pass with no switches set: is the message shown at all? Only then does the second pass
    // find out which local key it was shown under.
    const auto actions = route("chat.message", c.payload);
    // Checking the front is enough, because these conversations are all known and no stale mark
    // comes before the toast.
    const bool shown = !actions.empty() && std::holds_alternative<Show>(actions.front());
    EXPECT_EQ(shown, c.shown) << c.payload;
    if (!shown) continue;
    // With "chat" switched off, a message judged under "chat" gives an empty list, while one
    // judged under "mentions" still comes through.
    local.modules = {{"chat", false}};
    const bool shown_without_chat = !route("chat.message", c.payload).empty();
    EXPECT_EQ(shown_without_chat, std::string(c.group) == "mentions") << c.payload;
  }
}

TEST_F(Router, ChatBodyRulesAndPreviews) {
  add_conv({"c1", "", "dm", "", std::nullopt, std::nullopt});
  // Returns a copy of the body, as the routed list is gone after the statement. A payload without
  // a toast makes show_in throw and so fails the test.
  auto body = [&](const char* payload) { return show_in(route("chat.message", payload)).notification.body; };
  // A body of blanks counts as empty, so the attachment name is shown with a paperclip. The
  // control character in the name is dropped.
  EXPECT_EQ(body(R"({"conversationId": "c1", "sender": {"id": "u2"}, "body": "  ",
                     "attachments": [{"name": "plan\u0007.pdf"}]})"),
            "\U0001F4CE plan.pdf");
  // Blanks around real text are kept.
  EXPECT_EQ(body(R"({"conversationId": "c1", "sender": {"id": "u2"}, "body": " x "})"), " x ");
  EXPECT_EQ(body(R"({"conversationId": "c1", "sender": {"id": "u2"}})"), "<new_message>");
  // Either switch alone hides the text: first the local one, then the one in the server
  // preferences.
  previews_allowed = false;
  EXPECT_EQ(body(R"({"conversationId": "c1", "sender": {"id": "u2"}, "body": "secret"})"), "<new_message>");
  previews_allowed = true;
  prefs.previews = false;
  EXPECT_EQ(body(R"({"conversationId": "c1", "sender": {"id": "u2"}, "body": "secret"})"), "<new_message>");
}

TEST_F(Router, Calls) {
  auto ring = route("call.ring", R"({"id": "call-1", "me": {"state": "ringing", "reason": "waiting"},
                                     "caller": {"name": "Ali"}, "kind": "meeting", "meeting": {"title": "Daily"},
                                     "media": "video"})");
  ASSERT_EQ(kinds(ring), (std::vector<std::size_t>{kIncoming}));
  // For a meeting the caller's name and the meeting title are joined with a middle dot.
  EXPECT_EQ(std::get<IncomingCall>(ring[0]), (IncomingCall{"call-1", "Ali \u00b7 Daily", false, true, true}));
  EXPECT_EQ(std::get<IncomingCall>(route("call.ring", R"({"id": "c", "me": {"state": "ringing"}, "media": "video"})")[0]).video,
            true);
  // The user's own outgoing call doesn't ring, and neither does one already joined.
  EXPECT_TRUE(route("call.ring", R"({"id": "c", "me": {"state": "ringing", "role": "caller"}})").empty());
  EXPECT_TRUE(route("call.ring", R"({"id": "c", "me": {"state": "joined"}})").empty());
  // An id of 65 characters is too long, and one with a slash has a character that isn't allowed.
  // Both calls are ignored.
  EXPECT_TRUE(route("call.ring", R"({"id": ")" + std::string(65, 'a') + R"(", "me": {"state": "ringing"}})").empty());
  EXPECT_TRUE(route("call.ring", R"({"id": "a/b", "me": {"state": "ringing"}})").empty());

  EXPECT_TRUE(route("call.update", R"({"id": "c", "state": "ringing"})").empty());
  // The call still rings for others, but this user has declined, so the incoming call must go away
  // here. Without the "me" part, as above, nothing changes.
  EXPECT_EQ(kinds(route("call.update", R"({"id": "c", "state": "ringing", "me": {"state": "declined"}})")),
            (std::vector<std::size_t>{kGone}));
  EXPECT_EQ(kinds(route("call.update", R"({"id": "c", "state": "ended"})")), (std::vector<std::size_t>{kGone}));

  // A count of zero or less has nothing to announce, but the badges are still refreshed.
  EXPECT_EQ(kinds(route("call.missed", R"({"count": 0})")), (std::vector<std::size_t>{kBadges}));
  EXPECT_EQ(kinds(route("call.missed", R"({"count": -3})")), (std::vector<std::size_t>{kBadges}));
  const auto missed = route("call.missed", R"({"count": 2})");
  ASSERT_EQ(kinds(missed), (std::vector<std::size_t>{kBadges, kShow}));
  const Show& s = show_in(missed);
  EXPECT_EQ(s.notification.body, "2 <missed_calls_body>");
  // The key holds the count and the number of the current minute. A repeat with the same count at
  // 12:00:59 would match one from 12:00:00, but at 12:01:00 it would be new.
  EXPECT_EQ(s.dedup_key, "missed:2:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                           now.time_since_epoch()).count() / 60));
  EXPECT_EQ(s.context.extra.at("open"), "/meet");
}

TEST_F(Router, ReadsUpdatesAndPresence) {
  // The user has read the conversation, perhaps on another device, so its toast is withdrawn as
  // well.
  EXPECT_EQ(kinds(route("chat.read", R"({"conversationId": "c1", "seq": 7, "userId": "me"})")),
            (std::vector<std::size_t>{kBadges, kWithdraw}));
  // No toast is withdrawn when someone else reads, when the mark sets the conversation to unread,
  // when seq is 0 or when the id is malformed.
  for (const char* p : {R"({"conversationId": "c1", "seq": 7, "userId": "u2"})",
                        R"({"conversationId": "c1", "seq": 7, "userId": "me", "unread": true})",
                        R"({"conversationId": "c1", "seq": 0, "userId": "me"})",
                        R"({"conversationId": "c/1", "seq": 7, "userId": "me"})"}) {
    EXPECT_EQ(kinds(route("chat.read", p)), (std::vector<std::size_t>{kBadges})) << p;
  }
  // The text "x" is no date, so any text in deletedAt is enough to withdraw the message. An edit,
  // as below, leaves the toast alone.
  const auto deleted = route("chat.update", R"({"conversationId": "c1", "id": "m1", "deletedAt": "x"})");
  ASSERT_EQ(kinds(deleted), (std::vector<std::size_t>{kWithdraw}));
  EXPECT_EQ(std::get<WithdrawMessage>(std::get<Withdraw>(deleted[0]).target), (WithdrawMessage{"c1", "m1"}));
  EXPECT_TRUE(route("chat.update", R"({"conversationId": "c1", "id": "m1", "body": "edited"})").empty());
  // A status other than "dnd" ends do-not-disturb. The status of another user has no effect.
  EXPECT_EQ(std::get<SetDnd>(route("chat.presence", R"({"userId": "me", "status": "online"})")[0]).dnd, false);
  EXPECT_TRUE(route("chat.presence", R"({"userId": "u2", "status": "dnd"})").empty());
}

TEST_F(Router, ActivityReadWithdrawsAtMost500ValidIds) {
  Json ids = Json::array();
  // The malformed id is skipped and doesn't use up a place: of the 601 entries, the 500 kept are
  // a0 to a499.
  ids.push_back("bad/id");
  for (int i = 0; i < 600; ++i) ids.push_back("a" + std::to_string(i));
  const auto actions = route("activity.read", Json{{"ids", ids}}.dump());
  ASSERT_EQ(kinds(actions), (std::vector<std::size_t>{kBadges, kWithdraw}));
  const auto& target = std::get<WithdrawActivity>(std::get<Withdraw>(actions[1]).target);
  ASSERT_EQ(target.ids.size(), 500u);
  EXPECT_EQ(target.ids.front(), "a0");
  EXPECT_EQ(target.ids.back(), "a499");
  // "all" needs no ids to cause a withdrawal, whereas an empty list withdraws nothing.
  EXPECT_EQ(kinds(route("activity.read", R"({"all": true})")), (std::vector<std::size_t>{kBadges, kWithdraw}));
  EXPECT_EQ(kinds(route("activity.read", R"({"ids": []})")), (std::vector<std::size_t>{kBadges}));
}

TEST_F(Router, ActivityNotices) {
  const auto actions = route("notify.activity", R"({"id": "a1", "module": "tasks", "kind": "tasks.reminder",
      "title": "Due", "url": " /tasks/1 ", "preview": "p\u0000q", "actor": {"id": "u-2"},
      "actions": [{"key": "join", "url": "/meet/1"}, {"key": "x", "url": "https://hub/x"},
                  {"key": "join", "url": "/never"}]})");
  ASSERT_EQ(kinds(actions), (std::vector<std::size_t>{kBadges, kShow}));
  const Show& s = show_in(actions);
  // The second "join" is left out, so its first address stays. The unknown key "x" becomes the
  // "open" button, and "snooze" is added by the router, as the payload has no such action.
  EXPECT_EQ(action_ids(s), (std::vector<std::string>{"join", "open", "snooze"}));
  EXPECT_EQ(s.notification.key, "act:a1");
  EXPECT_EQ(s.dedup_key, "act:a1");
  EXPECT_EQ(s.notification.group, "tasks");
  // The NUL character in the preview is removed. The blanks around the url are cut off in the same
  // way for the link below.
  EXPECT_EQ(s.notification.body, "pq");
  EXPECT_EQ(s.notification.image, (NotificationImage{"u-2", std::nullopt}));
  EXPECT_EQ(s.context.link, "/tasks/1");
  EXPECT_EQ(s.context.activity_id, "a1");
  EXPECT_EQ(s.context.extra, (std::map<std::string, std::string>{{"join", "/meet/1"}, {"open", "https://hub/x"}}));

  const auto workflow = show_in(route("notify.activity",
                                      R"({"id": "a2", "module": "workflow", "title": "Approve", "url": "http://x"})"));
  EXPECT_EQ(action_ids(workflow), (std::vector<std::string>{"open", "read"}));
  EXPECT_EQ(workflow.notification.actions[0].label, "<act_review>");
  EXPECT_EQ(workflow.context.link, "/activity");
  EXPECT_EQ(workflow.context.extra.at("open"), "/activity");
  EXPECT_EQ(workflow.notification.group, "approvals");

  const auto mail = show_in(route("notify.activity", R"({"id": "a3", "module": "mail", "title": "M"})"));
  EXPECT_EQ(mail.notification.category, "email.arrived");
  // Without an actor there is nobody whose picture could be shown.
  EXPECT_EQ(mail.notification.image, std::nullopt);
  // The kind outweighs the module here: a chat mention goes to the mentions group.
  EXPECT_EQ(show_in(route("notify.activity", R"({"id": "a4", "module": "chat", "kind": "chat.mention", "title": "x"})"))
                .notification.group,
            "mentions");
  // A notice without a title can't be shown, but the badges are refreshed all the same.
  EXPECT_EQ(kinds(route("notify.activity", R"({"id": "a5", "module": "mail"})")), (std::vector<std::size_t>{kBadges}));
  // An unknown module is governed by the local switch "other".
  local.modules = {{"other", false}};
  EXPECT_EQ(kinds(route("notify.activity", R"({"id": "a6", "module": "zzz", "title": "x"})")),
            (std::vector<std::size_t>{kBadges}));
}

TEST_F(Router, SettingsAndStaleMarks) {
  const auto replaced = route("notify.settings", R"({"sound": false})");
  ASSERT_EQ(kinds(replaced), (std::vector<std::size_t>{kPrefs}));
  EXPECT_FALSE(std::get<ReplacePrefs>(replaced[0]).prefs.sound);
  // Settings that can't be read give no action, so the preferences in use are not replaced by a
  // half-read record.
  EXPECT_TRUE(route("notify.settings", R"({"sound": "no"})").empty());
  EXPECT_TRUE(route("notify.settings", R"([1, 2, 3, 4, 5])").empty());
  // The type alone decides here, so even a null payload is enough to mark the list stale.
  EXPECT_EQ(kinds(route("user.renamed", "null")), (std::vector<std::size_t>{kStale}));
  EXPECT_EQ(kinds(route("chat.conversation", "{}")), (std::vector<std::size_t>{kStale}));
  // Event types are matched with exact case, and an unknown type is ignored without an error.
  EXPECT_TRUE(route("Chat.Message", "{}").empty());
  EXPECT_TRUE(route("", "{}").empty());
}

}  // namespace
}  // namespace varnisk::events
