#pragma once
// The desktop's own proxy settings (on GNOME, org.gnome.system.proxy): what the
// program reads where it follows the system's proxy configuration. The GNOME
// backend reads GSettings; the headless twin answers injected values.
#include <optional>
#include <string>

namespace varnisk::platform {

// The desktop's proxy settings as far as automatic configuration goes.
struct DesktopProxySettings {
  std::string autoconfig_url;  // empty when not set
  bool auto_detect = false;
  bool operator==(const DesktopProxySettings&) const = default;
};

class DesktopProxySource {
 public:
  virtual ~DesktopProxySource() = default;
  // None when the settings cannot be read, which means no desktop proxy.
  virtual std::optional<DesktopProxySettings> read() const = 0;
};

}  // namespace varnisk::platform
