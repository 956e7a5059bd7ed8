#pragma once
// Set-up's choice of the PAC source and the start of the PAC thread: the
// policy's fixed proxy rules PAC out, its pac_url comes next, and otherwise
// the desktop's own proxy settings decide (an automatic configuration URL, or
// automatic detection through the Web Proxy Auto-Discovery location).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_config.h"
#include "platform/proxy_settings.h"

namespace varnisk::net {

// The Web Proxy Auto-Discovery default location.
inline constexpr std::string_view kWpadLocation = "http://wpad/wpad.dat";

// `desktop` none: the desktop's settings could not be read.
std::optional<std::string> choose_pac_location(const std::optional<std::string>& policy_proxy,
                                               const std::optional<std::string>& policy_pac_url,
                                               const std::optional<platform::DesktopProxySettings>& desktop);

// What set-up knows when it builds the network settings.
struct NetInputs {
  std::string version;
  std::string os_name = "linux";
  std::optional<std::string> proxy, no_proxy, pac_url;
  std::optional<std::filesystem::path> ca_file;
};

// The network settings; with a PAC location it logs "PAC etkin: {}", starts the thread
// "varnisk-pac" (never joined; it ends when the last resolver holder goes) and sets `pac`.
// The desktop's settings are read once; in manual mode they become `system_proxy`.
NetConfig build_net_config(const NetInputs& inputs, const platform::DesktopProxySource& desktop);

}  // namespace varnisk::net
