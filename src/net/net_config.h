#pragma once
// The process-wide network settings, built once at set-up and read-only
// afterwards: the input of every account HTTP client.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::pac {
class PacResolver;
}

namespace varnisk::net {

// The desktop's manual proxy settings, for the requests that follow the system's proxy
// configuration: a proxy URL per scheme and the bypass list in the NO_PROXY convention.
struct SystemProxy {
  std::optional<std::string> http, https, socks;
  std::string bypass;
  bool operator==(const SystemProxy&) const = default;
};

struct NetConfig {
  std::string user_agent;                        // "ZevuzovIvuDesktop/{version} ({os})"
  std::optional<std::string> proxy;              // the policy's fixed proxy, as written
  std::optional<std::string> no_proxy;           // the policy's bypass list
  std::optional<std::filesystem::path> ca_file;  // the policy's extra root certificates
  std::shared_ptr<pac::PacResolver> pac;         // present only when set-up found a PAC location
  std::optional<SystemProxy> system_proxy = std::nullopt;  // the desktop's manual proxy, when it has one
};

inline std::string make_user_agent(std::string_view version, std::string_view os) {
  return "ZevuzovIvuDesktop/" + std::string(version) + " (" + std::string(os) + ")";
}

}  // namespace varnisk::net
