/*
 * Opens a D-Bus connection synchronously, blocking the caller until it is ready or has failed, and
 * turns a GLib error into a failed Result.
 */
#include "platform/dbus/dbus_bus.h"

namespace varnisk::platform {

Result<glib::Object<GDBusConnection>> open_dbus_connection(const std::string& address) {
  GError* raw = nullptr;
  GDBusConnection* bus =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
  // Takes over the raw error before any return, so its message is copied out before it is freed.
  glib::Error error(raw);
  if (!bus) return fail(error ? std::string(error->message) : std::string("no session bus"));
  return glib::Object<GDBusConnection>(bus);
}

}  // namespace varnisk::platform
