#include "securebrowser/gateway_auth.h"

#include <gtest/gtest.h>

namespace varnisk::securebrowser {
namespace {

using namespace std::chrono_literals;

const auto kNow = unix_secs_to_system_time(1'767'225'600);  // 2026-01-01T00:00:00Z

GatewayArgs args(std::string url, std::string user = "alice", std::string password = "s3cr:et",
                 std::string expires = "2026-01-01T01:00:00Z") {
  return {std::move(url), std::move(user), std::move(password), std::move(expires)};
}

TEST(ParseGatewayProxy, AcceptsHttpsGatewaysWithTheirPorts) {
  struct Case {
    std::string url;
    std::string host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"https://gw.example:8443", "gw.example", 8443},
      {"https://gw.example/", "gw.example", 443},
      {"HTTPS://GW.Example", "GW.Example", 443},
      {"https://[::1]:9443", "::1", 9443},
      {"https://10.0.0.1", "10.0.0.1", 443},
  };
  for (const auto& c : cases) {
    auto auth = parse_gateway_proxy(args(c.url), kNow);
    ASSERT_TRUE(auth) << c.url << ": " << auth.error();
    EXPECT_EQ(auth->host, c.host) << c.url;
    EXPECT_EQ(auth->port, c.port) << c.url;
    EXPECT_TRUE(auth->tls) << c.url;
  }
}

TEST(ParseGatewayProxy, BuildsTheBasicValueAndExpiry) {
  auto auth = parse_gateway_proxy(args("https://gw.example", "Aladdin", "open sesame"), kNow);
  EXPECT_FALSE(auth) << "a space is not allowed in the password";
  auth = parse_gateway_proxy(args("https://gw.example", "Aladdin", "open:sesame", "2026-01-01T03:00:00.75+02:00"), kNow);
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(auth->authorization, "Basic QWxhZGRpbjpvcGVuOnNlc2FtZQ==");
  EXPECT_EQ(auth->expires, kNow + 1h);  // the fraction is dropped
}

TEST(ParseGatewayProxy, RefusesInTheOrderOfItsChecks) {
  const std::string u256(256, 'u'), u257(257, 'u'), p512(512, 'p'), p513(513, 'p');
  struct Case {
    GatewayArgs args;
    std::string error;
  };
  const Case cases[] = {
      {args("not a url"), "invalid proxy url"},
      {args("socks5://gw.example:1080"), "invalid proxy scheme"},
      {args("ftp://gw.example"), "invalid proxy scheme"},
      // Basic credentials never travel in the clear.
      {args("http://gw.example:3128"), "invalid proxy scheme"},
      {args("https://gw.example/path"), "invalid proxy url"},
      {args("https://gw.example/?q=1"), "invalid proxy url"},
      {args("https://gw.example/#f"), "invalid proxy url"},
      {args("https://user@gw.example"), "invalid proxy url"},
      {args("https://user:pw@gw.example"), "invalid proxy url"},
      {args("https:///x"), "invalid proxy url"},
      {args("https://gw.example:0"), "invalid proxy port"},
      {args("https://gw.example", ""), "invalid credentials"},
      {args("https://gw.example", u257), "invalid credentials"},
      {args("https://gw.example", "a:b"), "invalid credentials"},
      {args("https://gw.example", "a b"), "invalid credentials"},
      {args("https://gw.example", "\xc3\xa4"), "invalid credentials"},
      {args("https://gw.example", "alice", ""), "invalid credentials"},
      {args("https://gw.example", "alice", p513), "invalid credentials"},
      {args("https://gw.example", "alice", "x", "2026-01-01"), "invalid expiry"},
      {args("https://gw.example", "alice", "x", "2026-01-01T01:00:00"), "invalid expiry"},
      {args("https://gw.example", "alice", "x", "1960-01-01T00:00:00Z"), "invalid expiry"},
      {args("https://gw.example", "alice", "x", "2025-12-31T23:00:00Z"), "credentials expired"},
      {args("https://gw.example", "alice", "x", "2026-01-01T00:00:00Z"), "credentials expired"},
      {args("https://gw.example", "a:b", "x", "2020-01-01T00:00:00Z"), "invalid credentials"},
  };
  for (const auto& c : cases) {
    auto auth = parse_gateway_proxy(c.args, kNow);
    ASSERT_FALSE(auth) << c.args.proxy_url << " " << c.args.username;
    EXPECT_EQ(auth.error(), c.error) << c.args.proxy_url << " " << c.args.username << " " << c.args.expires_at;
  }
  EXPECT_TRUE(parse_gateway_proxy(args("https://gw.example", u256, p512), kNow));
}

TEST(NormalizeHost, LowerCasesAndDropsBracketsAndTrailingDots) {
  EXPECT_EQ(normalize_host("https://Example.COM./x"), "example.com");
  EXPECT_EQ(normalize_host("http://[::1]:8080/"), "::1");
  EXPECT_EQ(normalize_host("about:blank"), std::nullopt);
  EXPECT_EQ(normalize_host("mailto:a@b"), std::nullopt);
}

}  // namespace
}  // namespace varnisk::securebrowser
