#include "securebrowser/relay_head.h"

#include <gtest/gtest.h>

namespace varnisk::securebrowser {
namespace {

const std::string kAuth = "Basic Z3c6cHc=";

std::string headers(int n, const std::string& prefix = "X-H") {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + ": v\r\n";
  return out;
}

std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

TEST(RelayHead, RewritesConnectKeepingItsProxyConnection) {
  auto head = rewrite_request_head(
      "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization: Basic browser\r\n"
      "Proxy-Connection: keep-alive\r\n\r\n",
      kAuth);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head,
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Connection: keep-alive\r\n"
            "Proxy-Authorization: Basic Z3c6cHc=\r\n\r\n");
}

TEST(RelayHead, RewritesPlainRequestsWithoutTheirConnectionHeaders) {
  auto head = rewrite_request_head(
      "GET http://site.test/a?b HTTP/1.1\r\nHost: site.test\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\n"
      "proxy-connection: x\r\nPROXY-AUTHORIZATION: Basic secret\r\nX-Odd:  kept as is \r\n\r\n",
      kAuth);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head,
            "GET http://site.test/a?b HTTP/1.1\r\nHost: site.test\r\nX-Odd:  kept as is \r\n"
            "Proxy-Authorization: Basic Z3c6cHc=\r\nConnection: close\r\n\r\n");
}

TEST(RelayHead, RefusesWhatTheRelayDoesNotCarry) {
  struct Case {
    std::string head;
    std::string body;
  };
  const Case cases[] = {
      {"get http://a/ HTTP/1.1\r\n\r\n", "bad request"},
      {"GET http://a/ HTTP/2\r\n\r\n", "bad request"},
      {"GET  http://a/ HTTP/1.1\r\n\r\n", "bad request"},
      {"GET http://a/\r\n\r\n", "bad request"},
      {"GET http://a/ HTTP/1.1\r\nX: \xff\r\n\r\n", "bad request"},
      {"CONNECT a.test HTTP/1.1\r\n\r\n", "bad target"},
      {"CONNECT a.test:0 HTTP/1.1\r\n\r\n", "bad target"},
      {"CONNECT a.test:65536 HTTP/1.1\r\n\r\n", "bad target"},
      {"CONNECT :443 HTTP/1.1\r\n\r\n", "bad target"},
      {"CONNECT a/b:443 HTTP/1.1\r\n\r\n", "bad target"},
      {"GET https://a/ HTTP/1.1\r\n\r\n", "bad target"},
      {"GET /path HTTP/1.1\r\n\r\n", "bad target"},
      {"GET http:/a HTTP/1.1\r\n\r\n", "bad target"},
      {"GET http://a/ HTTP/1.1\r\nNoColon\r\n\r\n", "bad header"},
      {"GET http://a/ HTTP/1.1\r\n: empty\r\n\r\n", "bad header"},
      {"GET http://a/ HTTP/1.1\r\n X: lead\r\n\r\n", "bad header"},
      {"GET http://a/ HTTP/1.1\r\nX Y: sp\r\n\r\n", "bad header"},
      {"GET http://a/ HTTP/1.1\r\nX: a\nb\r\n\r\n", "bad header"},
      // Dropped lines count too.
      {"GET http://a/ HTTP/1.1\r\n" + repeat("Keep-Alive: 1\r\n", 100) + "X: x\r\n\r\n", "too many headers"},
  };
  for (const auto& c : cases) {
    auto head = rewrite_request_head(c.head, kAuth);
    ASSERT_FALSE(head) << c.head;
    EXPECT_EQ(head.error(), (RelayRefusal{"400 Bad Request", c.body})) << c.head;
  }
}

TEST(RelayHead, AcceptsTheEdgesOfWhatItCarries) {
  for (const std::string target :
       {"CONNECT [::1]:8443", "CONNECT host_1.test:+443", "GET HTTP://SITE.TEST/", "POST http://site.test:8080/x"}) {
    EXPECT_TRUE(rewrite_request_head(target + " HTTP/1.0\r\n\r\n", kAuth)) << target;
  }
  auto hundred = rewrite_request_head("GET http://a/ HTTP/1.1\r\n" + headers(100) + "\r\n", kAuth);
  ASSERT_TRUE(hundred);
  EXPECT_NE(hundred->find("X-H99: v\r\n"), std::string::npos);
}

TEST(RelayHead, FindsTheEndOfAHeadSplitAcrossReads) {
  EXPECT_EQ(find_head_end("GET x\r\n\r", 0), std::nullopt);
  EXPECT_EQ(find_head_end("GET x\r\n\r\nbody", 8), 9u);
  EXPECT_EQ(find_head_end("\r\n\r\n", 0), 4u);
}

TEST(RelayHead, KnowsItsOwnSecretOnly) {
  const auto mine = relay_proxy_authorization("s3cret");
  EXPECT_TRUE(head_carries_secret("GET http://a/ HTTP/1.1\r\nproxy-authorization:   " + mine + "\r\n\r\n", mine));
  EXPECT_FALSE(head_carries_secret("GET http://a/ HTTP/1.1\r\nProxy-Authorization: Basic eA==\r\n\r\n", mine));
  EXPECT_FALSE(head_carries_secret("GET http://a/ HTTP/1.1\r\nX-Proxy-Authorization: " + mine + "\r\n\r\n", mine));
  EXPECT_FALSE(head_carries_secret("GET http://a/ HTTP/1.1\r\n\r\n", mine));
}

TEST(RelayHead, WritesTheExactErrorAnswer) {
  EXPECT_EQ(plain_http_error("403 Forbidden", "secure browser session ended"),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 28\r\n"
            "Connection: close\r\n\r\nsecure browser session ended");
  EXPECT_TRUE(is_http_absolute_target("HtTp://x"));
  EXPECT_FALSE(is_http_absolute_target("http:/"));
}

}  // namespace
}  // namespace varnisk::securebrowser
