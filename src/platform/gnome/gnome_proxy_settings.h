#pragma once
// GNOME's org.gnome.system.proxy through GSettings. A machine without the schema
// simply has no desktop settings.
#include <memory>
#include <optional>
#include <string>

#include "platform/proxy_settings.h"

namespace varnisk::platform::gnome {

// Reads through GSettings' default back end, or through the key file `keyfile` when one is named (tests).
std::unique_ptr<DesktopProxySource> make_gnome_proxy_source(std::optional<std::string> keyfile = std::nullopt);

}  // namespace varnisk::platform::gnome
