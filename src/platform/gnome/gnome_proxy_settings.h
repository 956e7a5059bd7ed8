#pragma once
// GNOME's org.gnome.system.proxy through GSettings. A machine without the schema
// simply has no desktop settings.
#include <memory>

#include "platform/proxy_settings.h"

namespace varnisk::platform::gnome {

std::unique_ptr<DesktopProxySource> make_gnome_proxy_source();

}  // namespace varnisk::platform::gnome
