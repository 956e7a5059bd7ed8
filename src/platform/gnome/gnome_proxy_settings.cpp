#include "platform/gnome/gnome_proxy_settings.h"

#include <string>

#include "platform/glib_owners.h"

namespace varnisk::platform::gnome {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

class GnomeProxySource final : public DesktopProxySource {
 public:
  std::optional<DesktopProxySettings> read() const override {
    // g_settings_new aborts the process on an unknown schema, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    glib::Schema schema(source ? g_settings_schema_source_lookup(source, kProxySchema, TRUE) : nullptr);
    if (!schema) return std::nullopt;
    glib::Object<GSettings> settings(g_settings_new(kProxySchema));
    if (!settings) return std::nullopt;
    auto text = [&](const char* key) {
      glib::Chars value(g_settings_get_string(settings.get(), key));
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

}  // namespace

std::unique_ptr<DesktopProxySource> make_gnome_proxy_source() { return std::make_unique<GnomeProxySource>(); }

}  // namespace varnisk::platform::gnome
