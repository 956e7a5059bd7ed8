// Set-up's choice of the PAC source and the PAC thread it starts.
#include "net/pac_source.h"

#include <gtest/gtest.h>

#include "net/proxy_rules.h"
#include "pac/pac_resolver.h"
#include "support/log_capture.h"
#include "peers/net_peers.h"
#include "platform/headless/headless_proxy_settings.h"
#include "support/log_capture.h"

namespace varnisk::net {
namespace {

// The inputs are tried in order: proxy, pac_url, desktop settings. A proxy with text rules out
// PAC, while an empty one counts as not given. A pac_url of blanks falls through to the desktop,
// but one with an unusable scheme such as ftp ends the choice with no location, even though the
// desktop offers one.
TEST(PacSource, FirstRuleThatAppliesWins) {
  using S = platform::DesktopProxySettings;
  struct Case {
    std::optional<std::string> proxy, pac_url;
    std::optional<S> desktop;
    std::optional<std::string> location;
  };
  // An empty optional stands for settings that gave no answer at all, as opposed to S{"", false},
  // which answers with neither URL nor detection. Both must end without a location.
  const std::optional<S> unreadable;
  // In S the URL comes first and the detection switch second. The URL wins when both are present,
  // and the wpad address is used only when detection is on and the URL is empty. The second row
  // also shows blanks trimmed and the host put in lower case.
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
    // A dash marks an absent value, so that a failing row with an empty string can be told from
    // one with none.
    EXPECT_EQ(choose_pac_location(c.proxy, c.pac_url, c.desktop), c.location)
        << c.proxy.value_or("-") << " " << c.pac_url.value_or("-");
  }
}

TEST(PacSource, SetUpStartsTheEngineThreadAndResolverWithALocation) {
  testing::TempFolder dir;
  const auto file = dir.add_file("proxy.pac", "function FindProxyForURL(u, h) { return 'PROXY gw.example:3128'; }");
  testing::LogCapture log;
  NetInputs inputs;
  inputs.version = "1.1.12";
  // The empty proxy is carried into the result as it is, and it does not keep the script from
  // being used.
  inputs.proxy = "";
  inputs.pac_url = file.string();
  // The desktop offers nothing here, so the location can only come from pac_url, given as a plain
  // path and turned into a file URL.
  platform::FixedDesktopProxySource desktop(std::nullopt);
  NetConfig net = build_net_config(inputs, desktop);
  EXPECT_EQ(net.user_agent, "ZevuzovIvuDesktop/1.1.12 (linux)");
  EXPECT_EQ(net.proxy, "");
  ASSERT_TRUE(net.pac);
  EXPECT_EQ(net.pac->location(), "file://" + file.string());
  EXPECT_TRUE(log.contains("INFO varnisk::net: PAC etkin: file://" + file.string())) << log.text();
  // This runs the script: its answer 'PROXY gw.example:3128' comes back as an http proxy URL,
  // although the requested URL is https.
  EXPECT_EQ(pac::pac_proxy_for_url(*net.pac, "https://hub.example/api"), "http://gw.example:3128");

  NetInputs none;
  none.version = "1";
  EXPECT_FALSE(build_net_config(none, desktop).pac);
}

TEST(PacSource, TheDesktopsManualModeBecomesTheSystemProxy) {
  platform::DesktopProxySettings manual;
  manual.manual = true;
  manual.http = {"proxy.corp", 3128};
  manual.https = {"::1", 8443};
  manual.socks = {"socks.corp", 1080};
  // The wildcard entry becomes a suffix, "*.intra.corp" to ".intra.corp", and the network loses
  // its blanks. The entry with an inner blank and the empty one are dropped without spoiling the
  // rest.
  manual.ignore_hosts = {"localhost", "*.intra.corp", " 10.0.0.0/8 ", "bad entry", ""};
  NetInputs inputs;
  inputs.version = "1";
  NetConfig net = build_net_config(inputs, platform::FixedDesktopProxySource(manual));
  EXPECT_FALSE(net.pac);
  ASSERT_TRUE(net.system_proxy);
  EXPECT_EQ(*net.system_proxy, (SystemProxy{"http://proxy.corp:3128", "http://[::1]:8443", "socks5h://socks.corp:1080",
                                             "localhost,.intra.corp,10.0.0.0/8"}));

  // A host that is no host name, a missing port, and the other modes give no proxy.
  manual.http = {"user@evil/x", 80};
  manual.https = {"proxy.corp", 0};
  manual.socks = {};
  // Losing all three proxies does not empty system_proxy, because the bypass list is still filled
  // from ignore_hosts.
  EXPECT_EQ(*build_net_config(inputs, platform::FixedDesktopProxySource(manual)).system_proxy,
            (SystemProxy{std::nullopt, std::nullopt, std::nullopt, "localhost,.intra.corp,10.0.0.0/8"}));
  EXPECT_FALSE(build_net_config(inputs, platform::FixedDesktopProxySource(platform::DesktopProxySettings{}))
                   .system_proxy);
  EXPECT_FALSE(build_net_config(inputs, platform::FixedDesktopProxySource(std::nullopt)).system_proxy);
}

TEST(PacSource, SystemProxyPerSchemeAndBypass) {
  const SystemProxy all{"http://h:1", "http://s:2", "socks5h://k:3", "localhost,.intra.corp,10.0.0.0/8"};
  const SystemProxy http_only{"http://h:1", std::nullopt, std::nullopt, ""};
  const SystemProxy socks_only{std::nullopt, std::nullopt, "socks5h://k:3", ""};
  struct Case {
    const SystemProxy& proxy;
    const char* url;
    std::optional<std::string> expected;
  } cases[] = {
      {all, "https://hub.example/", "http://s:2"},
      {all, "http://hub.example/", "http://h:1"},
      {all, "wss://hub.example/", "socks5h://k:3"},
      {all, "https://a.intra.corp/", std::nullopt},
      {all, "https://intra.corp/", std::nullopt},
      {all, "http://10.1.2.3/", std::nullopt},
      {all, "http://LOCALHOST:8080/", std::nullopt},
      {http_only, "https://hub.example/", "http://h:1"},
      {socks_only, "https://hub.example/", "socks5h://k:3"},
      {http_only, "ftp://hub.example/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(system_proxy_for(c.proxy, c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace varnisk::net
