#include "securebrowser/relay.h"

#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "support/inherited_descriptors.h"

#include "securebrowser/relay_head.h"
#include "securebrowser/relay_test_support.h"

namespace varnisk::securebrowser {
namespace {

using namespace std::chrono_literals;
using namespace testing;

const std::string kGatewayAuth = "Proxy-Authorization: Basic Z3d1c2VyOmd3cGFzcw==\r\n";

// Waits (bounded) until the relay has armed `n` deadlines.
bool armed(RelayFixture& relay, std::size_t n) {
  return varnisk::testing::wait_until([&] { return relay.timers().pending() >= n; }, 5s);
}

TEST(SbRelay, ConnectReachesTheGatewayWithItsCredentialsInsteadOfTheSecret) {
  RelayFixture relay;
  FakeGateway gateway;
  relay.use_gateway(gateway.port());
  Client browser(relay.port());
  browser.send(with_secret("CONNECT site.test:443 HTTP/1.1", "Host: site.test:443\r\nProxy-Connection: keep-alive\r\n"));
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(browser.read_exactly(established.size()), established);
  browser.send("tunnelled bytes");
  EXPECT_EQ(browser.read_exactly(15), "tunnelled bytes");
  browser.shutdown_send();
  EXPECT_EQ(browser.read_all(), "");  // the gateway's end reaches the browser
  const auto got = gateway.received();
  EXPECT_EQ(got, "CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\nProxy-Connection: keep-alive\r\n" +
                     kGatewayAuth + "\r\ntunnelled bytes");
  EXPECT_EQ(got.find(kSecret), std::string::npos);
}

TEST(SbRelay, PlainRequestsCarryTheirEarlyBody) {
  RelayFixture relay;
  FakeGateway gateway("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  relay.use_gateway(gateway.port());
  Client browser(relay.port());
  browser.send(with_secret("POST http://site.test/form HTTP/1.1", "Connection: keep-alive\r\nKeep-Alive: 5\r\n"
                                                                  "Content-Length: 4\r\n") + "body");
  EXPECT_EQ(browser.read_exactly(40), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  browser.shutdown_send();
  (void)browser.read_all();
  EXPECT_EQ(gateway.received(), "POST http://site.test/form HTTP/1.1\r\nContent-Length: 4\r\n" + kGatewayAuth +
                                    "Connection: close\r\n\r\nbody");
}

TEST(SbRelay, ALocalProgramWithoutTheSecretIsRefused) {
  RelayFixture relay;
  FakeGateway gateway;
  relay.use_gateway(gateway.port());
  for (const std::string head : {"CONNECT site.test:443 HTTP/1.1\r\n\r\n",
                                 "GET http://site.test/ HTTP/1.1\r\nProxy-Authorization: Basic dmFybmlzazp4\r\n\r\n"}) {
    Client browser(relay.port());
    browser.send(head);
    const auto answer = browser.read_all();
    EXPECT_EQ(answer.rfind("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"varnisk\"\r\n",
                           0),
              0u)
        << answer;
  }
  EXPECT_FALSE(gateway.connected());
}

TEST(SbRelay, RefusalsAnswerInPlainText) {
  RelayFixture relay;
  struct Case {
    std::string head;
    std::string answer;
  };
  // Credentials are checked before the request is parsed.
  {
    Client browser(relay.port());
    browser.send(with_secret("get nonsense"));
    EXPECT_EQ(browser.read_all(), plain_http_error("403 Forbidden", "secure browser session ended"));
  }
  relay.use_gateway(closed_port());
  const Case cases[] = {
      {with_secret("get http://a/ HTTP/1.1"), plain_http_error("400 Bad Request", "bad request")},
      {with_secret("GET https://a/ HTTP/1.1"), plain_http_error("400 Bad Request", "bad target")},
      {with_secret("CONNECT a:0 HTTP/1.1"), plain_http_error("400 Bad Request", "bad target")},
      {with_secret("GET http://a/ HTTP/1.1", " X: y\r\n"), plain_http_error("400 Bad Request", "bad header")},
      {with_secret("GET http://a/ HTTP/1.1"), plain_http_error("502 Bad Gateway", "secure gateway unreachable")},
  };
  for (const auto& c : cases) {
    Client browser(relay.port());
    browser.send(c.head);
    EXPECT_EQ(browser.read_all(), c.answer) << c.head;
  }
  // Expired credentials: new connections get 403.
  relay.clock().advance(2h);
  Client late(relay.port());
  late.send(with_secret("GET http://a/ HTTP/1.1"));
  EXPECT_EQ(late.read_all(), plain_http_error("403 Forbidden", "secure browser session ended"));
}

TEST(SbRelay, TlsGatewaysNeedTheTlsConfigurationAndAHandshake) {
  FakeGateway plain_tcp;  // no TLS on the other side
  {
    RelayFixture relay;  // no TLS configuration
    relay.use_gateway(plain_tcp.port(), /*tls=*/true);
    Client browser(relay.port());
    browser.send(with_secret("CONNECT a.test:443 HTTP/1.1"));
    EXPECT_EQ(browser.read_all(), plain_http_error("502 Bad Gateway", "tls unavailable"));
  }
  FakeGateway not_tls("garbage that is no TLS server hello\r\n\r\n", /*greet_first=*/true);
  RelayFixture relay(kRelayPermits, build_gateway_tls(std::nullopt));
  relay.use_gateway(not_tls.port(), /*tls=*/true);
  Client browser(relay.port());
  browser.send(with_secret("CONNECT a.test:443 HTTP/1.1"));
  EXPECT_EQ(browser.read_all(), plain_http_error("502 Bad Gateway", "secure gateway tls failed"));
  EXPECT_TRUE(is_valid_tls_server_name("gw.example.com"));
  EXPECT_TRUE(is_valid_tls_server_name("::1"));
  EXPECT_FALSE(is_valid_tls_server_name("bad name"));
  EXPECT_FALSE(is_valid_tls_server_name("-x.example"));
}

TEST(SbRelay, AHeadThatNeverEndsIsDroppedWithoutAnAnswer) {
  RelayFixture relay;
  relay.use_gateway(closed_port());
  {
    Client slow(relay.port());
    slow.send("GET http://a/ HTTP/1.1\r\n");
    ASSERT_TRUE(armed(relay, 1));
    relay.timers().advance(4s);
    relay.timers().advance(1s);  // a few seconds are all a head gets
    EXPECT_TRUE(slow.closed_by_peer());
    EXPECT_EQ(slow.read_all(), "");
  }
  Client big(relay.port());
  big.send("GET http://a/ HTTP/1.1\r\nX: " + std::string(16400, 'x'));
  EXPECT_EQ(big.read_all(), "");
}

TEST(SbRelay, TeardownEndsRunningTunnelsOnly) {
  RelayFixture relay;
  FakeGateway gateway;
  relay.use_gateway(gateway.port());
  Client browser(relay.port());
  browser.send(with_secret("CONNECT a.test:443 HTTP/1.1"));
  EXPECT_EQ(browser.read_exactly(39), "HTTP/1.1 200 Connection established\r\n\r\n");
  // New credentials leave the tunnel alone; the change signal ends it.
  relay.use_gateway(gateway.port());
  browser.send("x");
  EXPECT_EQ(browser.read_exactly(1), "x");
  relay.credentials().set(std::nullopt);
  relay.changes().notify();
  EXPECT_EQ(browser.read_all(), "");
  Client after(relay.port());
  after.send(with_secret("CONNECT a.test:443 HTTP/1.1"));
  EXPECT_EQ(after.read_all(), plain_http_error("403 Forbidden", "secure browser session ended"));
}

TEST(SbRelay, ConnectionsBeyondThePermitsAreClosedAtOnce) {
  RelayFixture relay(/*permits=*/2);
  OpenGateway gateway;
  relay.use_gateway(gateway.port());
  const std::string connect = with_secret("CONNECT a.test:443 HTTP/1.1");
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  auto first = std::make_unique<Client>(relay.port());
  Client second(relay.port());
  for (Client* tunnel : {first.get(), &second}) {
    tunnel->send(connect);
    ASSERT_EQ(tunnel->read_exactly(established.size()), established);
  }
  Client third(relay.port());
  third.send(connect);
  EXPECT_EQ(third.read_all(), "");  // closed without an answer
  first.reset();                    // its tunnel ends and gives its permit back
  const bool accepted_again = varnisk::testing::wait_until([&] {
    Client next(relay.port());
    next.send(connect);
    return next.read_exactly(established.size()) == established;
  });
  EXPECT_TRUE(accepted_again) << "no connection was accepted after a permit came back";
}

// Other local programs can connect, but without the secret they hold no permit:
// a silent one is dropped after a few seconds, one with a head gets 407 at once,
// and the window's own requests get through meanwhile.
TEST(SbRelay, LocalProgramsWithoutTheSecretCannotStarveTheWindow) {
  RelayFixture relay(/*permits=*/2);
  relay.use_gateway(closed_port());  // every accepted request gets its answer at once
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<Client>(relay.port()));
  idle[0]->send("GET http://a/ HTTP/1.1\r\n");  // a head that never ends
  EXPECT_TRUE(armed(relay, idle.size()));  // every one of them accepted and waiting for its head
  Client stranger(relay.port());
  stranger.send("GET http://a/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(stranger.read_all().rfind("HTTP/1.1 407 Proxy Authentication Required\r\n", 0), 0u);
  for (int i = 0; i < 3; ++i) {
    Client window(relay.port());
    window.send(with_secret("GET http://a/ HTTP/1.1"));
    EXPECT_EQ(window.read_all(), plain_http_error("502 Bad Gateway", "secure gateway unreachable"));
  }
  relay.timers().advance(5s);
  for (auto& client : idle) EXPECT_TRUE(client->closed_by_peer());
}

// The secure-browser windows start helper processes at any time: none of them may hold the
// listener, a browser connection (a pending one included) or a connection to the gateway.
TEST(SbRelay, ProcessesStartedMeanwhileInheritNoneOfItsSockets) {
  RelayFixture relay;
  FakeGateway gateway;
  relay.use_gateway(gateway.port());
  Client tunnelled(relay.port());
  tunnelled.send(with_secret("CONNECT a.test:443 HTTP/1.1"));
  ASSERT_EQ(tunnelled.read_exactly(39), "HTTP/1.1 200 Connection established\r\n\r\n");
  Client pending(relay.port());
  pending.send("CONNECT a.test:443 HTTP/1.1\r\n");  // its head is not complete yet
  ASSERT_TRUE(armed(relay, 1));
  const auto relay_sockets = varnisk::testing::tcp_sockets_by_port(relay.port(), gateway.port());
  EXPECT_GE(relay_sockets.size(), 4u) << "listener, two browser connections, one to the gateway";
  for (const auto& target : varnisk::testing::descriptors_a_child_inherits()) {
    EXPECT_FALSE(relay_sockets.contains(target)) << target << " was inherited";
  }
}

}  // namespace
}  // namespace varnisk::securebrowser
