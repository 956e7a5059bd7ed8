/*
 * Reads the desktop's proxy choice out of GSettings into a plain DesktopProxySettings value. Each
 * read() looks up the schema, opens the settings anew and lets the "mode" key decide which other
 * keys are copied, so nothing is cached between calls. Strings and lists are copied into standard
 * types, so the result does not depend on the GLib objects opened for it. The define has to come
 * before gsettingsbackend.h, which refuses to compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "platform/gnome/gnome_proxy_settings.h"

#include <gio/gsettingsbackend.h>

#include <limits>
#include <string>

#include "platform/glib_owners.h"

namespace varnisk::platform::gnome {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

std::string text_of(GSettings* settings, const char* key) {
  glib::Chars value(g_settings_get_string(settings, key));
  return std::string(value ? value.get() : "");
}

// One of the "http", "https" and "socks" children; a port outside 1..65535 means none.
ProxyServer server_of(GSettings* settings, const char* child) {
  glib::Object<GSettings> scheme(g_settings_get_child(settings, child));
  if (!scheme) return {};
  const int port = g_settings_get_int(scheme.get(), "port");
  // Checked while still an int: cast first, 65537 would wrap to port 1 and pass.
  if (port <= 0 || port > std::numeric_limits<std::uint16_t>::max()) return {};
  return {text_of(scheme.get(), "host"), static_cast<std::uint16_t>(port)};
}

std::vector<std::string> list_of(GSettings* settings, const char* key) {
  glib::Strv list(g_settings_get_strv(settings, key));
  std::vector<std::string> out;
  // The list ends with a null pointer; the test of item itself covers a null list.
  for (gchar** item = list.get(); item && *item; ++item) out.emplace_back(*item);
  return out;
}

class GnomeProxySource final : public DesktopProxySource {
 public:
  explicit GnomeProxySource(std::optional<std::string> keyfile) : keyfile_(std::move(keyfile)) {}

  std::optional<DesktopProxySettings> read() const override {
    // Opening settings of an unknown schema aborts the process, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    glib::Schema schema(source ? g_settings_schema_source_lookup(source, kProxySchema, TRUE) : nullptr);
    if (!schema) return std::nullopt;
    // Without a key file the backend stays null, which makes g_settings_new_full use the default
    // one.
    glib::Object<GSettingsBackend> backend(
        keyfile_ ? g_keyfile_settings_backend_new(keyfile_->c_str(), "/", nullptr) : nullptr);
    glib::Object<GSettings> settings(g_settings_new_full(schema.get(), backend.get(), nullptr));
    if (!settings) return std::nullopt;
    DesktopProxySettings out;
    const std::string mode = text_of(settings.get(), "mode");
    if (mode == "auto") {
      out.autoconfig_url = text_of(settings.get(), "autoconfig-url");
      // Automatic mode without a script address means the proxy script has to be discovered.
      out.auto_detect = out.autoconfig_url.empty();
    } else if (mode == "manual") {
      out.manual = true;
      out.http = server_of(settings.get(), "http");
      out.https = server_of(settings.get(), "https");
      out.socks = server_of(settings.get(), "socks");
      out.ignore_hosts = list_of(settings.get(), "ignore-hosts");
    }
    // Any other mode, "none" for example, returns a value with nothing filled in, unlike the
    // nullopt of a missing schema.
    return out;
  }

 private:
  std::optional<std::string> keyfile_;
};

}  // namespace

std::unique_ptr<DesktopProxySource> make_gnome_proxy_source(std::optional<std::string> keyfile) {
  return std::make_unique<GnomeProxySource>(std::move(keyfile));
}

}  // namespace varnisk::platform::gnome
