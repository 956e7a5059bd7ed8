/*
 * Runs the WebSocket client against real server processes and checks the handshake, the events it
 * reports and the errors it gives. A JSON scenario tells a Node peer what to send, and the peer
 * reports back as JSON what it received, so both ends of an exchange can be compared. Options are
 * built over an HTTP client, which brings the proxy and trust settings with it. A successful
 * connect yields a connection that is read one event at a time, each read under its own deadline.
 */
#include "net/ws_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "support/test_ca.h"

namespace varnisk::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::node_peer;
using testing::PeerProcess;

struct Peer {
  // The scenario travels as one command-line argument, so it is fixed before the server starts.
  explicit Peer(json scenario) : process(node_peer("ws_server.js", {scenario.dump()})) {}
  // The port belongs to the running process, so the address can only be formed once the peer
  // exists. The scheme has to fit the scenario: https goes with a "tls" entry.
  std::string base(const char* scheme = "http") { return std::string(scheme) + "://127.0.0.1:" + std::to_string(process.port()); }
  PeerProcess process;
};

// The stream's options over an HTTP/1.1 client built from `net`, as a session builds it.
WsConnectOptions options_for(std::string base, net::NetConfig net = {}) {
  net.user_agent = "ZevuzovIvuDesktop/0.1.0 (linux)";
  // The Upgrade handshake belongs to HTTP/1.1, as HTTP/2 has no Upgrade header, so the client must
  // not negotiate the newer protocol.
  auto client = net::build_http_client(net, /*http1_only=*/true);
  EXPECT_TRUE(client) << client.error();
  WsConnectOptions o;
  o.base_url = std::move(base);
  o.token = "tok-1";
  o.user_agent = net.user_agent;
  // EXPECT_TRUE above records a failure but does not leave the function, and ASSERT_TRUE cannot be
  // used where a value is returned. The check here avoids reading a client that was not built.
  o.client = client ? *client : nullptr;
  o.timeout = 10s;
  return o;
}

// The deadline is a point in time, computed afresh for each call, so a slow event does not shorten
// the wait for the next one.
WsEvent next_event(WsConnection& c) { return c.next(std::chrono::steady_clock::now() + 10s); }

TEST(WsClient, SendsTheUpgradeHeadersInOrderAndReadsFrames) {
  Peer peer(json{{"frames", json::array({json{{"text", R"({"type":"hello"})"}}, json{{"binary", 3}},
                                         json{{"ping", true}}, json{{"text", "second"}}})},
                 {"afterPong", json::array({json{{"text", "after the pong"}}})}});
  auto connection = BeastWsConnector(options_for(peer.base())).connect();
  ASSERT_TRUE(connection) << connection.error().text;

  const auto request = peer.process.next_json();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->at("upgrade"), "/ws");
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  const auto& raw = request->at("headers");
  // The peer lists headers flat, as name, value, name, value. The names are also kept in a vector
  // because the map would sort them and lose the order under test.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    names.push_back(raw[i]);
    values[raw[i]] = raw[i + 1];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                             "Sec-WebSocket-Key", "Origin", "X-Client", "User-Agent"}));
  EXPECT_EQ(values["Authorization"], "Bearer tok-1");
  EXPECT_EQ(values["Connection"], "Upgrade");
  EXPECT_EQ(values["Origin"], peer.base());
  EXPECT_EQ(values["X-Client"], "desktop");
  // The key is 16 bytes in base64: six groups of up to three bytes, four characters each, make 24.
  EXPECT_EQ(values["Sec-WebSocket-Key"].size(), 24u);

  auto& c = **connection;
  WsEvent e = next_event(c);
  EXPECT_EQ(e.kind, WsEvent::Kind::Text);
  EXPECT_EQ(e.data, R"({"type":"hello"})");
  EXPECT_EQ(next_event(c).kind, WsEvent::Kind::Other);  // binary
  EXPECT_EQ(next_event(c).kind, WsEvent::Kind::Other);  // ping, answered by the stream itself
  e = next_event(c);
  EXPECT_EQ(e.kind, WsEvent::Kind::Text);
  EXPECT_EQ(e.data, "second");
  EXPECT_EQ(peer.process.next_json()->value("pong", false), true);

  // Nothing more in between: the next event is the frame the peer sent once it had the pong.
  e = next_event(c);
  EXPECT_EQ(e.kind, WsEvent::Kind::Text);
  EXPECT_EQ(e.data, "after the pong");
  // A deadline that has passed ends the wait; so does a wake from another thread.
  EXPECT_EQ(c.next(std::chrono::steady_clock::now()).kind, WsEvent::Kind::Timeout);
  // The wake may land before next() starts to wait or during the wait, and Woken is expected
  // either way. It must come well within the 10 s deadline, or the event would be Timeout.
  varnisk::testing::BoundedThread waker([&] { std::this_thread::sleep_for(20ms); c.wake(); });
  EXPECT_EQ(next_event(c).kind, WsEvent::Kind::Woken);
  // Joined before close(), so that the other thread is finished with the connection by then.
  waker.join();

  c.close();
  // The peer writes this report when the connection ends, after the handshake and pong reports
  // read above. Reports are taken in order, so skipping one would shift the later checks.
  const auto closed = peer.process.next_json();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->at("closed"), 1005);  // a Close frame without a status code
}

// An event reported first (a wake, a ping) may end its call with the next frame already read:
// that frame is the next event, never overwritten by the read after it.
TEST(WsClient, AFrameReadAsAnotherEventIsReportedComesNext) {
  Peer peer(json{{"frames", json::array({json{{"text", "x"}}, json{{"text", "a"}}, json{{"text", "b"}}})}});
  auto connection = BeastWsConnector(options_for(peer.base())).connect();
  ASSERT_TRUE(connection) << connection.error().text;
  auto& c = **connection;
  EXPECT_EQ(next_event(c).data, "x");
  // No read is in progress at this point, so the wake has to be remembered until the next call
  // reports it.
  c.wake();
  EXPECT_EQ(next_event(c).kind, WsEvent::Kind::Woken);
  std::vector<std::string> texts;
  // Comparing both texts catches a lost frame as well as a swapped one: if "a" were overwritten,
  // "b" would come first.
  for (int i = 0; i < 2; ++i) texts.push_back(next_event(c).data);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

// 401 has a kind of its own, while 502 is a plain Status whose text carries the code. A wrong
// accept value fails the handshake even though the server agreed to upgrade, because it must be
// derived from the key the client sent.
TEST(WsClient, RefusedUpgradesBecomeTheirErrorKinds) {
  struct Case {
    json scenario;
    ConnError::Kind kind;
    std::string text;
  } cases[] = {
      {json{{"status", 401}}, ConnError::Kind::Unauthorized, "unauthorized"},
      {json{{"status", 502}}, ConnError::Kind::Status, "http 502: "},
      {json{{"badAccept", true}}, ConnError::Kind::Invalid, "invalid: websocket accept"},
  };
  for (const auto& c : cases) {
    Peer peer(c.scenario);
    auto connection = BeastWsConnector(options_for(peer.base())).connect();
    ASSERT_FALSE(connection) << c.scenario.dump();
    EXPECT_EQ(connection.error().kind, c.kind);
    EXPECT_EQ(connection.error().text, c.text);
  }
  // Nothing is expected to listen on port 1 of the loopback address, so this fails before any HTTP
  // reply exists.
  WsConnectOptions nowhere = options_for("http://127.0.0.1:1");
  auto refused = BeastWsConnector(nowhere).connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnError::Kind::Network);
  // Only the prefix is compared, since the rest is the transport's own wording.
  EXPECT_TRUE(refused.error().text.starts_with("network: "));
}

TEST(WsClient, EndedAndOversizedStreams) {
  {
    Peer peer(json{{"closeAfterHandshake", true}});
    auto connection = BeastWsConnector(options_for(peer.base())).connect();
    ASSERT_TRUE(connection) << connection.error().text;
    const WsEvent e = next_event(**connection);
    // Either kind is accepted when the server drops the stream right after the handshake. The
    // block below, with a proper Close frame, demands Ended.
    EXPECT_TRUE(e.kind == WsEvent::Kind::Ended || e.kind == WsEvent::Kind::Failed) << e.data;
  }
  {
    Peer peer(json{{"frames", json::array({json{{"close", true}}})}});
    auto connection = BeastWsConnector(options_for(peer.base())).connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(next_event(**connection).kind, WsEvent::Kind::Ended);
  }
  {
    // The limit is inclusive: a message of exactly kWsMessageLimit bytes arrives whole, and one
    // byte more turns the event into Failed with a text in its data.
    Peer peer(json{{"frames", json::array({json{{"bytes", kWsMessageLimit}}, json{{"bytes", kWsMessageLimit + 1}}})}});
    auto connection = BeastWsConnector(options_for(peer.base())).connect();
    ASSERT_TRUE(connection);
    const WsEvent at_limit = next_event(**connection);
    EXPECT_EQ(at_limit.kind, WsEvent::Kind::Text);
    EXPECT_EQ(at_limit.data.size(), kWsMessageLimit);
    const WsEvent over = next_event(**connection);
    EXPECT_EQ(over.kind, WsEvent::Kind::Failed);
    EXPECT_FALSE(over.data.empty());
  }
}

TEST(WsClient, TlsWithExtraRootsAndThroughAConnectProxy) {
  const testing::TestCa ca;
  Peer peer(json{{"tls", {{"cert", ca.server_cert}, {"key", ca.server_key}}},
                 {"frames", json::array({json{{"text", "over tls"}}})}});
  // These options name no extra roots, so the test CA is unknown and the certificate is rejected.
  // The same peer serves the second attempt and must therefore outlive this failed one.
  WsConnectOptions untrusted = options_for(peer.base("https"));
  auto refused = BeastWsConnector(untrusted).connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnError::Kind::Network);

  PeerProcess proxy(node_peer("ws_connect_proxy.js"));
  net::NetConfig net;
  net.ca_file = ca.ca_cert.string();
  net.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto connection = BeastWsConnector(options_for(peer.base("https"), net)).connect();
  ASSERT_TRUE(connection) << connection.error().text;
  // The proxy sees only the target's host and port. TLS with the stream server then runs inside
  // the tunnel and is checked against ca_file.
  EXPECT_EQ(proxy.next_json()->at("connect"), "127.0.0.1:" + std::to_string(peer.process.port()));
  const WsEvent e = next_event(**connection);
  EXPECT_EQ(e.kind, WsEvent::Kind::Text);
  EXPECT_EQ(e.data, "over tls");
}

}  // namespace
}  // namespace varnisk::net
