#pragma once
// A connection to the session bus, or to the bus at a given address (tests
// start a bus of their own).
#include <gio/gio.h>

#include <string>

#include "core/result.h"
#include "platform/glib_owners.h"

namespace varnisk::platform {

// The shared session bus when `address` is empty, else a private connection to that bus.
Result<glib::Object<GDBusConnection>> open_dbus_connection(const std::string& address);

}  // namespace varnisk::platform
