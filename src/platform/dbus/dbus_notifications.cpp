/*
 * Shows desktop notices over the session bus and turns clicks and replies on them back into
 * program activations. A shown notice is remembered under the id the service gave it, so a later
 * notice with the same tag can replace it, a withdrawal can close it, and an incoming signal can
 * be traced to its tag. Callers make blocking bus calls on their own threads, while signals arrive
 * on a private main-loop thread; the remembered notices and the handler are shared between them
 * under one mutex. A separate small class broadcasts the launcher count and keeps no state beyond
 * its connection.
 */
#include "platform/dbus/dbus_notifications.h"

#include <map>
#include <mutex>
#include <thread>

#include "platform/dbus/dbus_bus.h"
#include "platform/glib_owners.h"

namespace varnisk::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// Bounds the list of remembered ids: a click on a notice that has dropped out of it is ignored.
constexpr std::size_t kRememberedNotices = 256;

using Connection = glib::Object<GDBusConnection>;
using glib::Error;
using glib::Variant;

struct Shown {
  std::string tag;
  // Reported as the activation key when the service says "default", meaning the notice itself was
  // clicked and not one of its buttons.
  std::string click_key;
};

class DbusNotifications final : public DesktopNotifications {
 public:
  explicit DbusNotifications(Connection bus) : bus_(std::move(bus)) {
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    // GDBus delivers a subscription's signals to the context that was the thread default when
    // subscribing. Without this push they would go to the constructing thread's context instead of
    // the private one.
    g_main_context_push_thread_default(context_.get());
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, nullptr, kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifications::on_signal, this,
                                                       nullptr);
    g_main_context_pop_thread_default(context_.get());
    // Started last, once the subscription exists and every member is initialised, because signals
    // handled here use the mutex and the map.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }

  ~DbusNotifications() override {
    // The subscription holds a raw pointer to this object, so it ends first. The join then waits
    // for a handler still running before the members go, so the object must be destroyed from a
    // thread other than its own.
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    g_main_loop_quit(loop_.get());
    g_main_context_wakeup(context_.get());
    thread_.join();
  }

  NotificationServiceInfo capabilities() override {
    NotificationServiceInfo info;
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus_.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              &raw));
    Error error(raw);
    // A service that is absent or does not answer in time counts as one without extras: the
    // default info is returned, not an error.
    if (!reply) return info;
    GVariantIter* raw_iter = nullptr;
    g_variant_get(reply.get(), "(as)", &raw_iter);
    glib::VariantIter iter(raw_iter);
    const gchar* cap = nullptr;
    // The "&s" format borrows each string from the reply, so nothing is freed per step; names not
    // listed below are ignored.
    while (g_variant_iter_loop(iter.get(), "&s", &cap)) {
      const std::string_view c(cap);
      if (c == "actions") info.actions = true;
      else if (c == "body-markup") info.body_markup = true;
      else if (c == "inline-reply") info.inline_reply = true;
      else if (c == "body-images" || c == "icon-static") info.images = true;
      else if (c == "sound") info.sounds = true;
    }
    return info;
  }

  Status show(const DesktopNotice& notice) override {
    // Zero, for a tag not shown before, asks the service for a new notice; any other id replaces
    // that notice in place. The mutex is released again before the bus call, so a slow service
    // does not hold up signal handling.
    const guint32 replaces = id_of(notice.tag);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of key and label pairs. "default" is the click on the notice itself,
    // so its label stays empty.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    for (const auto& button : notice.buttons) {
      // With inline reply the reply button is the service's reply box.
      const bool reply_box = notice.reply_placeholder && button.key == "action=reply";
      g_variant_builder_add(&actions, "s", reply_box ? "inline-reply" : button.key.c_str());
      g_variant_builder_add(&actions, "s", button.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.varnisk.hub"));
    // The specification types urgency as a byte: 2 is critical, 1 is normal.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.incoming_call ? 2 : 1));
    if (notice.image_path) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(notice.image_path->c_str()));
    if (notice.reply_placeholder) {
      g_variant_builder_add(&hints, "{sv}", "x-kde-reply-placeholder-text",
                            g_variant_new_string(notice.reply_placeholder->c_str()));
    }
    if (notice.sound == NoticeSound::Silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (notice.sound == NoticeSound::Ring) {
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("phone-incoming-call"));
    }
    if (notice.incoming_call) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    // Consumes both builders. The last value is the expiry: 0 keeps an incoming call up until it
    // is closed, -1 leaves the time to the service.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Varnisk Hub", replaces, "", notice.summary.c_str(),
                                   notice.body.c_str(), &actions, &hints, notice.incoming_call ? 0 : -1);
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus_.get(), kService, kPath, kInterface, "Notify", args,
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              &raw));
    Error error(raw);
    if (!reply) return fail(error ? std::string(error->message) : std::string("Notify failed"));
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    remember(id, notice);
    return {};
  }

  void withdraw(const std::string& tag) override {
    // Forgotten before the close is sent, so a click that arrives afterwards finds no entry and is
    // dropped. The close itself is sent without waiting for an answer.
    const guint32 id = forget(tag);
    if (id == 0) return;
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  std::string name() const override { return "freedesktop-notifications"; }

  void set_activation_handler(std::function<void(const NoticeActivation&)> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

 private:
  guint32 id_of(const std::string& tag) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, shown] : shown_) {
      if (shown.tag == tag) return id;
    }
    return 0;
  }

  void remember(guint32 id, const DesktopNotice& notice) {
    std::lock_guard lock(mutex_);
    // Keeps one entry per tag, even when the service answered a replacement with a new id.
    std::erase_if(shown_, [&](const auto& entry) { return entry.second.tag == notice.tag; });
    shown_[id] = Shown{notice.tag, notice.click_key};
    order_.push_back(id);
    while (order_.size() > kRememberedNotices) {
      const guint32 oldest = order_.front();
      order_.erase(order_.begin());
      // A replaced notice keeps its id, which then stands in the list more than once. With 7, 8, 7
      // the first 7 is dropped but the entry stays, since the later 7 still counts; it goes when
      // the last 7 does.
      if (std::find(order_.begin(), order_.end(), oldest) == order_.end()) shown_.erase(oldest);
    }
  }

  guint32 forget(const std::string& tag) {
    std::lock_guard lock(mutex_);
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
      if (it->second.tag == tag) {
        const guint32 id = it->first;
        shown_.erase(it);
        return id;
      }
    }
    return 0;
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer self) {
    (void)sender;
    static_cast<DbusNotifications*>(self)->handle_signal(signal, params);
  }

  void handle_signal(std::string_view signal, GVariant* params) {
    NoticeActivation activation;
    std::function<void(const NoticeActivation&)> handler;
    {
      std::lock_guard lock(mutex_);
      guint32 id = 0;
      const gchar* text = nullptr;
      // The type is checked before unpacking because g_variant_get requires a matching format. The
      // text is borrowed from the signal's parameters and is copied into the activation below.
      if (signal == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        g_variant_get(params, "(u&s)", &id, &text);
      } else if (signal == "NotificationReplied" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        g_variant_get(params, "(u&s)", &id, &text);
      } else if (signal == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(params, "(uu)", &id, nullptr);
        return;
      } else {
        return;
      }
      const auto it = shown_.find(id);
      if (it == shown_.end()) return;  // not ours: another program's notice, or long gone
      activation.tag = it->second.tag;
      if (signal == "NotificationReplied") {
        activation.key = "action=reply";
        activation.reply_text = text;
      } else if (std::string_view(text) == "default") {
        activation.key = it->second.click_key;
      } else if (std::string_view(text) == "inline-reply") {
        activation.key = "action=reply";  // the box was opened without a text
      } else {
        activation.key = text;
      }
      // Copied under the lock and called after its release, so the handler may itself show or
      // withdraw a notice without deadlocking on the mutex. It runs on the private thread.
      handler = handler_;
    }
    if (handler) handler(activation);
  }

  Connection bus_;
  glib::MainContext context_;
  glib::MainLoop loop_;
  guint subscription_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<guint32, Shown> shown_;
  // Ids in the order they were shown, oldest first, repeats included.
  std::vector<guint32> order_;
  std::function<void(const NoticeActivation&)> handler_;
};

class DbusLauncherCount final : public LauncherCount {
 public:
  explicit DbusLauncherCount(Connection bus) : bus_(std::move(bus)) {}
  void set_count(std::uint32_t count) override {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    // A count of zero hides the badge instead of showing a 0.
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    // Broadcast with no destination and no reply, so nothing tells whether a dock listened; the
    // application URI says whose icon is meant.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, "/com/varnisk/hub/launcher", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", "application://com.varnisk.hub.desktop", &props),
                                  nullptr);
  }

 private:
  Connection bus_;
};

}  // namespace

Result<std::shared_ptr<DesktopNotifications>> connect_dbus_notifications(const std::string& bus_address) {
  auto bus = open_dbus_connection(bus_address);
  // Without a bus no object is made and the connection's error is passed on.
  if (!bus) return fail(bus.error());
  return std::shared_ptr<DesktopNotifications>(std::make_shared<DbusNotifications>(std::move(*bus)));
}

Result<std::shared_ptr<LauncherCount>> connect_dbus_launcher_count(const std::string& bus_address) {
  auto bus = open_dbus_connection(bus_address);
  if (!bus) return fail(bus.error());
  return std::shared_ptr<LauncherCount>(std::make_shared<DbusLauncherCount>(std::move(*bus)));
}

}  // namespace varnisk::platform
