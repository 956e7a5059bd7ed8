#pragma once
// The desktop's own proxy settings (on GNOME, org.gnome.system.proxy): what the
// program reads where it follows the system's proxy configuration. The GNOME
// backend reads GSettings; the headless twin answers injected values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnisk::platform {

// One proxy of the manual mode; an empty host means none.
struct ProxyServer {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ProxyServer&) const = default;
};

struct DesktopProxySettings {
  // Automatic configuration: a script URL, or detection when the URL is empty.
  std::string autoconfig_url;  // empty when not set
  bool auto_detect = false;
  // Manual configuration: a proxy per scheme and the hosts that go direct, as the
  // desktop writes them ("localhost", "*.example.com", "10.0.0.0/8", "::1").
  bool manual = false;
  ProxyServer http = {}, https = {}, socks = {};
  std::vector<std::string> ignore_hosts = {};
  bool operator==(const DesktopProxySettings&) const = default;
};

class DesktopProxySource {
 public:
  virtual ~DesktopProxySource() = default;
  // None when the settings cannot be read, which means no desktop proxy.
  virtual std::optional<DesktopProxySettings> read() const = 0;
};

}  // namespace varnisk::platform
