// GNOME's proxy settings read through real GSettings, with its key-file back end in a
// private configuration folder.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gnome/gnome_proxy_settings.h"

#include <gtest/gtest.h>

#include "peers/net_peers.h"

namespace varnisk::platform {
namespace {

TEST(GnomeProxySettings, ReadsModeAndAutoconfigUrl) {
  net_testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "glib-2.0" / "settings");
  dir.write("glib-2.0/settings/keyfile",
            "[system/proxy]\nmode='auto'\nautoconfig-url='http://pac.example/p.pac'\n");
  net_testing::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  net_testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto settings = gnome::make_gnome_proxy_source()->read();
  if (!settings) GTEST_SKIP() << "GIO or the org.gnome.system.proxy schema is not installed";
  EXPECT_EQ(settings->autoconfig_url, "http://pac.example/p.pac");
  EXPECT_FALSE(settings->auto_detect);
}

}  // namespace
}  // namespace varnisk::platform
#endif
