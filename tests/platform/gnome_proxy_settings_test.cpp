// GNOME's proxy settings read through real GSettings, with its key-file back end on a
// file of the test's own.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gnome/gnome_proxy_settings.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

TEST(GnomeProxySettings, ReadsModeAndAutoconfigUrl) {
  testing::TempFolder dir;
  // Groups are settings paths without the outer slashes, and values are GVariant text, hence the
  // quotes inside the strings.
  const auto keyfile = dir.add_file("keyfile",
            "[system/proxy]\nmode='auto'\nautoconfig-url='http://pac.example/p.pac'\n");
  auto settings = gnome::make_gnome_proxy_source(keyfile.string())->read();
  // An empty result means the settings could not be read on this machine, which skips the test
  // instead of failing it.
  if (!settings) GTEST_SKIP() << "GIO or the org.gnome.system.proxy schema is not installed";
  EXPECT_EQ(settings->autoconfig_url, "http://pac.example/p.pac");
  // Mode 'auto' with an address given means that address, not automatic detection.
  EXPECT_FALSE(settings->auto_detect);
}

// Each protocol is judged alone: the https entry's port 99999 empties only that entry, while http
// and socks keep theirs.
TEST(GnomeProxySettings, ReadsTheManualModesProxiesAndIgnoredHosts) {
  testing::TempFolder dir;
  const auto keyfile = dir.add_file("keyfile",
            "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.intra.corp', '10.0.0.0/8']\n"
            "[system/proxy/http]\nhost='proxy.corp'\nport=3128\n"
            "[system/proxy/https]\nhost='secure.corp'\nport=99999\n"
            "[system/proxy/socks]\nhost='socks.corp'\nport=1080\n");
  auto settings = gnome::make_gnome_proxy_source(keyfile.string())->read();
  if (!settings) GTEST_SKIP() << "GIO or the org.gnome.system.proxy schema is not installed";
  EXPECT_TRUE(settings->manual);
  EXPECT_EQ(settings->http, (ProxyServer{"proxy.corp", 3128}));
  EXPECT_EQ(settings->https, ProxyServer{});  // a port outside 1..65535 is no proxy
  EXPECT_EQ(settings->socks, (ProxyServer{"socks.corp", 1080}));
  // The list keeps its order and its text: wildcard and address range come through as written.
  EXPECT_EQ(settings->ignore_hosts, (std::vector<std::string>{"localhost", "*.intra.corp", "10.0.0.0/8"}));
  // The file sets no autoconfig address, and manual mode reports none.
  EXPECT_TRUE(settings->autoconfig_url.empty());
  EXPECT_FALSE(settings->auto_detect);
}

}  // namespace
}  // namespace varnisk::platform
#endif
