/*
 * Settles on at most one PAC location from the policy and the desktop's settings and, when there
 * is one, starts a detached thread that serves it. build_net_config reads the desktop once and
 * bases both the system proxy and the location on that reading. The resolver in the returned
 * settings and the engine on the thread talk through the two ends of one channel.
 */
#include "net/pac_source.h"

#include <pthread.h>

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "net/pac_loader.h"
#include "net/proxy_rules.h"
#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"

namespace varnisk::net {
namespace {

bool set_and_not_blank(const std::optional<std::string>& text) {
  return text && !core::trim_unicode_white_space(*text).empty();
}

}  // namespace

std::optional<std::string> choose_pac_location(const std::optional<std::string>& policy_proxy,
                                               const std::optional<std::string>& policy_pac_url,
                                               const std::optional<platform::DesktopProxySettings>& settings) {
  if (policy_proxy && !policy_proxy->empty()) return std::nullopt;
  // A pac_url that is set decides alone: when it does not resolve, the answer is none and the
  // desktop is not asked.
  if (set_and_not_blank(policy_pac_url)) return resolve_pac_location(core::trim_unicode_white_space(*policy_pac_url));
  if (!settings) return std::nullopt;
  if (!settings->autoconfig_url.empty()) return resolve_pac_location(settings->autoconfig_url);
  if (settings->auto_detect) return resolve_pac_location(kWpadLocation);
  return std::nullopt;
}

NetConfig build_net_config(const NetInputs& inputs, const platform::DesktopProxySource& desktop) {
  NetConfig net;
  net.user_agent = make_user_agent(inputs.version, inputs.os_name);
  net.proxy = inputs.proxy;
  net.no_proxy = inputs.no_proxy;
  net.ca_file = inputs.ca_file;
  const auto desktop_settings = desktop.read();
  if (desktop_settings) net.system_proxy = system_proxy_from(*desktop_settings);
  const auto location = choose_pac_location(inputs.proxy, inputs.pac_url, desktop_settings);
  if (!location) return net;
  core::log_info("varnisk::net", "PAC etkin: " + *location);
  auto ends = pac::make_pac_channel();
  try {
    // The detached thread can outlive `inputs`, so location and ca_file are captured as copies. If
    // the thread cannot start, the receiver is destroyed with the lambda, which closes the
    // channel.
    std::thread thread(
        [receiver = std::move(ends.receiver), location = *location, ca_file = inputs.ca_file]() mutable {
          pthread_setname_np(pthread_self(), "varnisk-pac");
          pac::run_pac_engine(std::move(receiver), [location, ca_file]() { return load_pac_script(location, ca_file); });
        });
    thread.detach();
  } catch (const std::system_error&) {
    // Without the thread the resolver finds the channel closed and every request goes direct.
  }
  net.pac = std::make_shared<pac::PacResolver>(*location, std::move(ends.sender));
  return net;
}

}  // namespace varnisk::net
