/*
 * Starts a D-Bus daemon, reads its address and runs a mock owner of org.freedesktop.Notifications
 * on it, then opens a client connection of its own. A test gives address() to its subject, reads
 * what the subject sent with calls() and answers it with emit(). Both go through the mock's
 * control interface and block the calling thread until the reply or a timeout, so check ready()
 * first.
 */
#pragma once
// A private session bus with python3-dbusmock's notification daemon on it, for the
// tests and benchmarks that need the real notification service.
#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "support/peer_process.h"

namespace varnisk::testing {

// The bus and the daemon stop with the object; `ready()` is false where either is missing.
class MockNotificationBus {
 public:
  // Members are built in declaration order: the bus prints its address, address_ takes that line,
  // and the mock gets it in its environment.
  MockNotificationBus()
      : bus_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}),
        address_(bus_.next_line().value_or("")),
        mock_({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", "-p",
               R"({"capabilities": "actions body body-markup inline-reply persistence"})"},
              {.env = {"DBUS_SESSION_BUS_ADDRESS=" + address_}, .read_output = false}) {
    if (address_.empty()) return;
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello to the daemon, which must come before any other
    // call on a bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    // The mock claims its name some time after its process starts. A timeout is not reported here,
    // since ready() asks the bus again.
    if (connection_) wait_until([&] { return has_owner(); }, std::chrono::seconds{5}, std::chrono::milliseconds{25});
  }
  ~MockNotificationBus() {
    if (connection_) g_object_unref(connection_);
  }
  bool ready() { return connection_ != nullptr && has_owner(); }
  GDBusConnection* connection() { return connection_; }
  const std::string& address() const { return address_; }

  // The argument tuples of every call of `method` so far.
  std::vector<GVariant*> calls(const char* method) {
    GVariant* reply = call_mock("GetMethodCalls", g_variant_new("(s)", method));
    std::vector<GVariant*> out;
    // A failed or timed-out call gives the same empty list as a method nobody called.
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 when = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &when, &args)) {
      // Each recorded argument comes boxed in a variant; unboxing them into a tuple restores the
      // call's own types, so a string and a uint32 give "(su)".
      GVariantBuilder tuple;
      g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
      GVariant* arg = nullptr;
      while ((arg = g_variant_iter_next_value(args)) != nullptr) {
        g_variant_builder_add_value(&tuple, g_variant_get_variant(arg));
        g_variant_unref(arg);
      }
      g_variant_iter_free(args);
      // The built tuple is floating; sinking it makes a real reference that outlives the reply.
      // The vector does not release it: the caller unrefs each tuple.
      out.push_back(g_variant_ref_sink(g_variant_builder_end(&tuple)));
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }
  void emit(const char* name, const char* signature, GVariant* args) {
    GVariant* reply = call_mock("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name,
                                                            signature, args));
    if (reply) g_variant_unref(reply);
  }

 private:
  bool has_owner() {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }
  GVariant* call_mock(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.DBus.Mock", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }
  // Declared before mock_ so that it is destroyed after it: the mock stops while its bus still
  // runs.
  PeerProcess bus_;
  std::string address_;
  PeerProcess mock_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace varnisk::testing
