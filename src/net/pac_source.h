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

namespace varnisk::net {

// The desktop's proxy settings as far as PAC goes.
struct DesktopProxySettings {
  std::string autoconfig_url;  // empty when not set
  bool auto_detect = false;
};

class DesktopProxySource {
 public:
  virtual ~DesktopProxySource() = default;
  // None when the settings cannot be read, which means no PAC.
  virtual std::optional<DesktopProxySettings> read() const = 0;
};

// Injected values, for the headless backend and tests.
class FixedDesktopProxySource final : public DesktopProxySource {
 public:
  explicit FixedDesktopProxySource(std::optional<DesktopProxySettings> settings) : settings_(std::move(settings)) {}
  std::optional<DesktopProxySettings> read() const override { return settings_; }

 private:
  std::optional<DesktopProxySettings> settings_;
};

// GNOME's org.gnome.system.proxy through GSettings; GIO is loaded at run time, so a machine
// without it (or without the schema) simply has no desktop settings.
std::unique_ptr<DesktopProxySource> gnome_desktop_proxy_source();

// The Web Proxy Auto-Discovery default location.
inline constexpr std::string_view kWpadLocation = "http://wpad/wpad.dat";

std::optional<std::string> choose_pac_location(const std::optional<std::string>& policy_proxy,
                                               const std::optional<std::string>& policy_pac_url,
                                               const DesktopProxySource& desktop);

// What set-up knows when it builds the network settings.
struct NetInputs {
  std::string version;
  std::string os_name = "linux";
  std::optional<std::string> proxy, no_proxy, pac_url;
  std::optional<std::filesystem::path> ca_file;
};

// The network settings; with a PAC location it logs "PAC etkin: {}", starts the thread
// "varnisk-pac" (never joined; it ends when the last resolver holder goes) and sets `pac`.
NetConfig build_net_config(const NetInputs& inputs, const DesktopProxySource& desktop);

}  // namespace varnisk::net
