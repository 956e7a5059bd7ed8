#include "net/pac_source.h"

#include <dlfcn.h>
#include <pthread.h>

#include <thread>

#include "core/log.h"
#include "net/pac_loader.h"
#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"
#include "pac/pac_text.h"

namespace varnisk::net {
namespace {

struct LibraryClose {
  void operator()(void* handle) const { dlclose(handle); }
};

// The few GIO calls the reader needs, looked up in the system's libgio.
class GnomeProxySource final : public DesktopProxySource {
 public:
  std::optional<DesktopProxySettings> read() const override {
    std::unique_ptr<void, LibraryClose> gio(dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL));
    if (!gio) return std::nullopt;
    using SourceDefault = void* (*)();
    using SourceLookup = void* (*)(void*, const char*, int);
    using SchemaUnref = void (*)(void*);
    using SettingsNew = void* (*)(const char*);
    using GetString = char* (*)(void*, const char*);
    using Free = void (*)(void*);
    using Unref = void (*)(void*);
    auto source_default = reinterpret_cast<SourceDefault>(dlsym(gio.get(), "g_settings_schema_source_get_default"));
    auto lookup = reinterpret_cast<SourceLookup>(dlsym(gio.get(), "g_settings_schema_source_lookup"));
    auto schema_unref = reinterpret_cast<SchemaUnref>(dlsym(gio.get(), "g_settings_schema_unref"));
    auto settings_new = reinterpret_cast<SettingsNew>(dlsym(gio.get(), "g_settings_new"));
    auto get_string = reinterpret_cast<GetString>(dlsym(gio.get(), "g_settings_get_string"));
    auto g_free = reinterpret_cast<Free>(dlsym(gio.get(), "g_free"));
    auto object_unref = reinterpret_cast<Unref>(dlsym(gio.get(), "g_object_unref"));
    if (!source_default || !lookup || !schema_unref || !settings_new || !get_string || !g_free || !object_unref)
      return std::nullopt;
    // g_settings_new aborts the process on an unknown schema, so look it up first.
    void* source = source_default();
    void* schema = source ? lookup(source, "org.gnome.system.proxy", 1) : nullptr;
    if (!schema) return std::nullopt;
    schema_unref(schema);
    std::unique_ptr<void, Unref> settings(settings_new("org.gnome.system.proxy"), object_unref);
    if (!settings) return std::nullopt;
    auto text = [&](const char* key) {
      std::unique_ptr<char, Free> value(get_string(settings.get(), key), g_free);
      return std::string(value ? value.get() : "");
    };
    DesktopProxySettings out;
    if (text("mode") == "auto") {
      out.autoconfig_url = text("autoconfig-url");
      out.auto_detect = out.autoconfig_url.empty();
    }
    return out;
  }
};

bool set_and_not_blank(const std::optional<std::string>& text) {
  return text && !pac::trim_unicode_space(*text).empty();
}

}  // namespace

std::unique_ptr<DesktopProxySource> gnome_desktop_proxy_source() { return std::make_unique<GnomeProxySource>(); }

std::optional<std::string> choose_pac_location(const std::optional<std::string>& policy_proxy,
                                               const std::optional<std::string>& policy_pac_url,
                                               const DesktopProxySource& desktop) {
  if (policy_proxy && !policy_proxy->empty()) return std::nullopt;
  if (set_and_not_blank(policy_pac_url)) return resolve_pac_location(pac::trim_unicode_space(*policy_pac_url));
  const auto settings = desktop.read();
  if (!settings) return std::nullopt;
  if (!settings->autoconfig_url.empty()) return resolve_pac_location(settings->autoconfig_url);
  if (settings->auto_detect) return resolve_pac_location(kWpadLocation);
  return std::nullopt;
}

NetConfig build_net_config(const NetInputs& inputs, const DesktopProxySource& desktop) {
  NetConfig net;
  net.user_agent = make_user_agent(inputs.version, inputs.os_name);
  net.proxy = inputs.proxy;
  net.no_proxy = inputs.no_proxy;
  net.ca_file = inputs.ca_file;
  const auto location = choose_pac_location(inputs.proxy, inputs.pac_url, desktop);
  if (!location) return net;
  core::log_info("varnisk::net", "PAC etkin: " + *location);
  auto ends = pac::make_pac_channel();
  try {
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
