// Set-up's choice of the PAC source and the PAC thread it starts.
#include "net/pac_source.h"

#include <gtest/gtest.h>

#include "pac/pac_resolver.h"
#include "platform/headless/headless_proxy_settings.h"
#include "peers/log_lines.h"
#include "support/log_capture.h"
#include "peers/net_peers.h"

namespace varnisk::net {
namespace {

TEST(PacSource, FirstRuleThatAppliesWins) {
  using S = platform::DesktopProxySettings;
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
    platform::FixedDesktopProxySource desktop(c.desktop);
    EXPECT_EQ(choose_pac_location(c.proxy, c.pac_url, desktop), c.location)
        << c.proxy.value_or("-") << " " << c.pac_url.value_or("-");
  }
}

TEST(PacSource, SetUpStartsTheEngineThreadAndResolverWithALocation) {
  net_testing::TempDir dir;
  const auto file = dir.write("proxy.pac", "function FindProxyForURL(u, h) { return 'PROXY gw.example:3128'; }");
  testing::LogCapture log;
  NetInputs inputs;
  inputs.version = "1.1.12";
  inputs.proxy = "";
  inputs.pac_url = file.string();
  platform::FixedDesktopProxySource desktop(std::nullopt);
  NetConfig net = build_net_config(inputs, desktop);
  EXPECT_EQ(net.user_agent, "ZevuzovIvuDesktop/1.1.12 (linux)");
  EXPECT_EQ(net.proxy, "");
  ASSERT_TRUE(net.pac);
  EXPECT_EQ(net.pac->location(), "file://" + file.string());
  EXPECT_TRUE(net_testing::log_contains(log, "INFO varnisk::net: PAC etkin: file://" + file.string())) << net_testing::log_text(log);
  EXPECT_EQ(pac::pac_proxy_for_url(*net.pac, "https://hub.example/api"), "http://gw.example:3128");

  NetInputs none;
  none.version = "1";
  EXPECT_FALSE(build_net_config(none, desktop).pac);
}

}  // namespace
}  // namespace varnisk::net
