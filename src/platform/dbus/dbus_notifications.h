#pragma once
// Desktop notifications over the freedesktop notification service on the
// session bus (org.freedesktop.Notifications), through GDBus. Signals arrive on
// a private GLib main-context thread; calls may come from any thread.
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/notifications.h"

namespace varnisk::platform {

// Connects to the session bus (or the given address); fails when there is none.
Result<std::shared_ptr<DesktopNotifications>> connect_dbus_notifications(const std::string& bus_address = {});

// The Unity LauncherEntry signal ("count" and "count-visible") for the desktop entry
// "com.varnisk.hub.desktop", which docks such as Dash to Dock and Plank show on the icon.
Result<std::shared_ptr<LauncherCount>> connect_dbus_launcher_count(const std::string& bus_address = {});

}  // namespace varnisk::platform
