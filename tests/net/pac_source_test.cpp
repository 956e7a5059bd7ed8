// Set-up's choice of the PAC source, the desktop's GNOME proxy settings, and the PAC thread it starts.
#include "net/pac_source.h"

#include <gtest/gtest.h>

#include "pac/pac_resolver.h"
#include "support/log_capture.h"
#include "peers/net_peers.h"

namespace varnisk::net {
namespace {

TEST(PacSource, FirstRuleThatAppliesWins) {
  using S = DesktopProxySettings;
  struct Case {
    std::optional<std::string> proxy, pac_url;
    std::optional<S> desktop;
    std::optional<std::string> location;
  };
  const std::optional<S> unreadable;
  const std::vector<Case> cases = {
      {"proxy.example:3128", "http://pac.example/p.pac", S{"http://desk/p.pac", true}, std::nullopt},
      {"", "  http://PAC.example/p.pac ", S{"http://desk/p.pac", true}, "http://pac.example/p.pac"},
      {std::nullopt, "ftp://pac.example/p.pac", S{"http://desk/p.pac", false}, std::nullopt},
      {std::nullopt, "   ", S{"http://desk/p.pac", false}, "http://desk/p.pac"},
      {std::nullopt, std::nullopt, S{"", true}, "http://wpad/wpad.dat"},
      {std::nullopt, std::nullopt, S{"http://desk/p.pac", true}, "http://desk/p.pac"},
      {std::nullopt, std::nullopt, S{"", false}, std::nullopt},
      {std::nullopt, std::nullopt, unreadable, std::nullopt},
  };
  for (const auto& c : cases) {
    FixedDesktopProxySource desktop(c.desktop);
    EXPECT_EQ(choose_pac_location(c.proxy, c.pac_url, desktop), c.location)
        << c.proxy.value_or("-") << " " << c.pac_url.value_or("-");
  }
}

TEST(PacSource, SetUpStartsTheEngineThreadAndResolverWithALocation) {
  testing::TempFolder dir;
  const auto file = dir.add_file("proxy.pac", "function FindProxyForURL(u, h) { return 'PROXY gw.example:3128'; }");
  testing::LogCapture log;
  NetInputs inputs;
  inputs.version = "1.1.12";
  inputs.proxy = "";
  inputs.pac_url = file.string();
  FixedDesktopProxySource desktop(std::nullopt);
  NetConfig net = build_net_config(inputs, desktop);
  EXPECT_EQ(net.user_agent, "ZevuzovIvuDesktop/1.1.12 (linux)");
  EXPECT_EQ(net.proxy, "");
  ASSERT_TRUE(net.pac);
  EXPECT_EQ(net.pac->location(), "file://" + file.string());
  EXPECT_TRUE(log.contains("INFO varnisk::net: PAC etkin: file://" + file.string())) << log.text();
  EXPECT_EQ(pac::pac_proxy_for_url(*net.pac, "https://hub.example/api"), "http://gw.example:3128");

  NetInputs none;
  none.version = "1";
  EXPECT_FALSE(build_net_config(none, desktop).pac);
}

TEST(GnomeProxySettings, ReadsModeAndAutoconfigUrl) {
  // GSettings with its key-file back end in a private configuration folder.
  testing::TempFolder dir;
  std::filesystem::create_directories(dir.path() / "glib-2.0" / "settings");
  dir.add_file("glib-2.0/settings/keyfile",
            "[system/proxy]\nmode='auto'\nautoconfig-url='http://pac.example/p.pac'\n");
  testing::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto settings = gnome_desktop_proxy_source()->read();
  if (!settings) GTEST_SKIP() << "GIO or the org.gnome.system.proxy schema is not installed";
  EXPECT_EQ(settings->autoconfig_url, "http://pac.example/p.pac");
  EXPECT_FALSE(settings->auto_detect);
}

}  // namespace
}  // namespace varnisk::net
