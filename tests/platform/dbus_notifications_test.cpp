/*
 * Drives the freedesktop notification client and the launcher count against a mock session bus and
 * checks what crosses it in both directions. Calls go out through the toast backend and are read
 * back from the bus's record. Signals emitted on the bus then have to return as activations under
 * the notice's key. The small readers before the tests pick Notify arguments by position and
 * release every child reference they take. Each test skips when the mock bus is not ready.
 */
#include "platform/dbus/dbus_notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>

#include "notify/desktop_toast_backend.h"
#include "support/bounded_wait.h"
#include "support/notification_bus.h"

namespace varnisk::platform {
namespace {

using namespace std::chrono_literals;
using testing::MockNotificationBus;

// The text belongs to the child value, so it is copied into a string before the child is released.
std::string str_at(GVariant* tuple, gsize i) {
  GVariant* v = g_variant_get_child_value(tuple, i);
  std::string s = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return s;
}

// Reads an array of strings, such as Notify's actions at index 5, where identifiers and labels
// alternate in one flat list.
std::vector<std::string> strings_at(GVariant* tuple, gsize i) {
  GVariant* v = g_variant_get_child_value(tuple, i);
  std::vector<std::string> out;
  for (gsize k = 0; k < g_variant_n_children(v); ++k) {
    GVariant* s = g_variant_get_child_value(v, k);
    out.emplace_back(g_variant_get_string(s, nullptr));
    g_variant_unref(s);
  }
  g_variant_unref(v);
  return out;
}

// Looks a key up in the hints dictionary, argument 6 of Notify; a missing key gives none. A string
// comes back bare, any other type as GVariant text without its type, so an urgency byte of 2 reads
// "0x02".
std::optional<std::string> hint(GVariant* tuple, const char* key) {
  GVariant* hints = g_variant_get_child_value(tuple, 6);
  GVariant* value = g_variant_lookup_value(hints, key, nullptr);
  // The looked-up value holds a reference of its own, so the dictionary can go first.
  g_variant_unref(hints);
  if (!value) return std::nullopt;
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  return text;
}

guint32 u32_at(GVariant* tuple, gsize i) {
  GVariant* v = g_variant_get_child_value(tuple, i);
  const guint32 n = g_variant_get_uint32(v);
  g_variant_unref(v);
  return n;
}

TEST(DbusNotifications, NotifyCarriesTextsActionsHintsAndReplacesByTag) {
  MockNotificationBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock here";
  auto service = connect_dbus_notifications(bus.address());
  ASSERT_TRUE(service) << service.error();
  const auto caps = (*service)->capabilities();
  EXPECT_TRUE(caps.actions && caps.body_markup && caps.inline_reply);

  // Guards `activations`: the backend's callback and the test's own reads both take it.
  std::mutex mutex;
  std::vector<std::pair<std::string, notify::ToastActivation>> activations;
  notify::DesktopToastBackend backend(*service, [&](const std::string& key, const notify::ToastActivation& a) {
    std::lock_guard lock(mutex);
    activations.emplace_back(key, a);
  });
  EXPECT_EQ(backend.name(), "freedesktop-notifications");

  notify::Notification chat;
  chat.key = "chat:c1";
  chat.title = "Ali";
  chat.body = "<b>hi</b> & bye";
  chat.actions = {{"reply", "Reply"}, {"read", "Mark read"}};
  chat.reply_placeholder = "Write a reply…";
  chat.send_label = "Send";
  ASSERT_TRUE(backend.show(chat));
  chat.body = "second";
  ASSERT_TRUE(backend.show(chat));
  notify::Notification call;
  call.key = "call:k1";
  call.title = "Incoming";
  call.incoming_call = true;
  call.actions = {{"answer", "Answer"}, {"decline", "Decline"}};
  ASSERT_TRUE(backend.show(call));

  auto notifies = bus.calls("Notify");
  ASSERT_EQ(notifies.size(), 3u);
  EXPECT_EQ(str_at(notifies[0], 3), "Ali");
  EXPECT_EQ(str_at(notifies[0], 4), "&lt;b&gt;hi&lt;/b&gt; &amp; bye");
  // Identifiers and labels in turn. The "reply" action became "inline-reply" and took its label
  // from `send_label`, not its own "Reply"; "read" got the prefix "action=", which the signals
  // below have to carry too.
  EXPECT_EQ(strings_at(notifies[0], 5),
            (std::vector<std::string>{"default", "", "inline-reply", "Send", "action=read", "Mark read"}));
  EXPECT_EQ(hint(notifies[0], "x-kde-reply-placeholder-text"), "Write a reply…");
  // Argument 1 is the id to replace, and 0 asks for a new notice.
  EXPECT_EQ(u32_at(notifies[0], 1), 0u);
  EXPECT_NE(u32_at(notifies[1], 1), 0u);  // the second show of the key replaces the first
  EXPECT_EQ(hint(notifies[2], "sound-name"), "phone-incoming-call");
  EXPECT_EQ(hint(notifies[2], "urgency"), "0x02");
  // The second show names the notice it replaces, which makes this the id the bus gave the chat;
  // the signals below are addressed with it.
  const guint32 chat_id = u32_at(notifies[1], 1);
  // Each recorded call is a reference the test has to release, once the last argument has been
  // read.
  for (auto* v : notifies) g_variant_unref(v);

  // What the user does comes back as activations of the notice's key.
  GVariant* click = g_variant_new_parsed("[<%u>, <'default'>]", chat_id);
  // The arguments travel as an array of variants, with their D-Bus types "us" (id, then text)
  // given beside them.
  bus.emit("ActionInvoked", "us", click);
  bus.emit("ActionInvoked", "us", g_variant_new_parsed("[<%u>, <'action=read'>]", chat_id));
  // The spaces around the reply are trimmed before it is handed on: " hi " arrives as "hi".
  bus.emit("NotificationReplied", "us", g_variant_new_parsed("[<%u>, <' hi '>]", chat_id));
  bus.emit("ActionInvoked", "us", g_variant_new_parsed("[<%u>, <'action=read'>]", 999u));  // not ours
  // Signals arrive in the order they were sent: once this last one of ours is in, the one of
  // another program before it has been seen and dropped.
  bus.emit("ActionInvoked", "us", g_variant_new_parsed("[<%u>, <'action=last'>]", chat_id));
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return activations.size() >= 4;
  }));
  {
    std::lock_guard lock(mutex);
    // Five signals went out and one carried a foreign id, so a fifth entry here would mean that
    // 999 was not dropped.
    ASSERT_EQ(activations.size(), 4u);
    EXPECT_EQ(activations[0], (std::pair<std::string, notify::ToastActivation>{"chat:c1", notify::ToastClick{}}));
    EXPECT_EQ(activations[1].second, notify::ToastActivation{notify::ToastActionPressed{"read"}});
    EXPECT_EQ(activations[2].second, notify::ToastActivation{notify::ToastReply{"hi"}});
    EXPECT_EQ(activations[3].second, notify::ToastActivation{notify::ToastActionPressed{"last"}});
  }

  backend.remove("chat:c1");
  EXPECT_TRUE(testing::wait_until([&] {
    // Every poll fetches the calls afresh, so each round releases its own references.
    auto closes = bus.calls("CloseNotification");
    const bool seen = !closes.empty();
    for (auto* v : closes) g_variant_unref(v);
    return seen;
  }));
}

TEST(DbusLauncherCount, EmitsTheLauncherEntryUpdate) {
  MockNotificationBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon here";
  std::vector<std::string> updates;
  // Subscribed before the launcher connects, so its first update cannot be missed.
  const guint id = g_dbus_connection_signal_subscribe(
      bus.connection(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer out) {
        gchar* printed = g_variant_print(params, FALSE);
        static_cast<std::vector<std::string>*>(out)->emplace_back(printed);
        g_free(printed);
      },
      &updates, nullptr);
  auto launcher = connect_dbus_launcher_count(bus.address());
  ASSERT_TRUE(launcher) << launcher.error();
  (*launcher)->set_count(7);
  (*launcher)->set_count(0);
  // The subscription's callback is dispatched by the default main context, so each poll turns that
  // context once without blocking. The result is not checked here, since the size check below
  // fails if updates are lacking.
  testing::wait_until(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        return updates.size() >= 2;
      },
      testing::kWaitLimit, 5ms);
  // The callback writes to `updates` through a bare pointer, so the subscription ends before that
  // vector does.
  g_dbus_connection_signal_unsubscribe(bus.connection(), id);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], "('application://com.varnisk.hub.desktop', {'count': <int64 7>, 'count-visible': <true>})");
  // A count of 0 is still sent, with the badge switched to invisible.
  EXPECT_EQ(updates[1], "('application://com.varnisk.hub.desktop', {'count': <int64 0>, 'count-visible': <false>})");
}

}  // namespace
}  // namespace varnisk::platform
