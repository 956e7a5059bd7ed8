// The account HTTP clients against real peers: a TLS server signed by a test CA,
// tinyproxy as the fixed proxy, as the proxy a PAC script names and as the
// desktop's manual proxy.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "net/pac_source.h"
#include "net/proxy_rules.h"
#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"
#include "support/inherited_descriptors.h"
#include "support/log_capture.h"
#include "peers/net_peers.h"
#include "platform/headless/headless_proxy_settings.h"
#include "support/log_capture.h"

namespace varnisk::net {
namespace {

// Sets no proxy, PAC resolver or extra root, so each test adds only what it is about. Left like
// this, a client follows the proxy variables of the environment.
NetConfig base_config() {
  NetConfig net;
  net.user_agent = make_user_agent("1.0.0", "linux");
  return net;
}

// Nothing but the URL is set, so the client's own proxy choice applies and redirects are not asked
// for.
Result<HttpResponse> get(const HttpClientHandle& client, const std::string& url) {
  HttpRequest request;
  request.url = url;
  return client->send(request);
}

// For tests that take a successful build for granted: a failure is recorded with its error and the
// handle comes back null. Tests that expect a failure or set limits call build_http_client
// themselves.
HttpClientHandle client_for(const NetConfig& net, bool http1_only = false) {
  auto client = build_http_client(net, http1_only);
  EXPECT_TRUE(client) << client.error();
  return client ? *client : nullptr;
}

// A domain entry covers the domain itself and whatever ends in it after a dot, in any letter case,
// so "badexample.com" is not covered by "example.com". Entries are split at commas, with blanks
// trimmed and empty ones skipped.
TEST(ProxyRules, BypassListAndProxyTexts) {
  struct Case {
    std::string list, host;
    bool bypass;
  };
  // The prefix must be a number that fits the address family: 33 is past the 32 bits of IPv4.
  // 4294967296 is 2^32, which would wrap to 0 in 32 bits and match every host; it must match none.
  // A plus sign and leading zeros are accepted, a minus sign is not.
  const std::vector<Case> cases = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "a.example.com", true},
      {".example.com", "a.example.com", true},
      {"example.com", "badexample.com", false},
      {"a.com, b.com", "x.b.com", true},
      {"10.0.0.0/8", "10.2.3.4", true},
      {"10.0.0.0/8", "11.2.3.4", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"::1", "[::1]", true},
      {"fe80::/10", "fe80::1", true},
      {"", "a.com", false},
      {"Example.COM", "www.example.com", true},
      // Networks: address hosts of the same family only, prefix within the family's width.
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "ten.example", false},
      {"10.0.0.0/33", "10.1.2.3", false},
      {"0.0.0.0/0", "192.168.1.1", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "[2001:db8::1]", true},
      {"10.0.0.0/+8", "10.1.2.3", true},
      {"10.0.0.0/0000000008", "10.1.2.3", true},
      {"10.0.0.0/4294967296", "10.1.2.3", false},
      {"10.0.0.0/abc", "10.1.2.3", false},
      {"10.0.0.0/", "10.1.2.3", false},
      {"10.0.0.0/-8", "10.1.2.3", false},
      {"ten/8", "10.1.2.3", false},
      // Addresses compare by value; brackets belong to hosts, not entries.
      {"0::1", "::1", true},
      {"[::1]", "::1", false},
      {"10.1.2.3", "10.1.2.30", false},
      // Domains: leading "*." pairs and dots are ignored.
      {"*.example.com", "example.com", true},
      {"*.*.example.com", "a.example.com", true},
      {"..example.com", "a.example.com", true},
      {".example.com", "notexample.com", false},
      {" a.com \n, ,\tb.com ", "b.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.bypass) << c.list << " / " << c.host;

  // A text without a scheme is read as an HTTP proxy. An unsupported scheme, a missing host and a
  // blank text give no proxy at all.
  EXPECT_EQ(usable_proxy_url("proxy.example:3128"), "http://proxy.example:3128");
  EXPECT_EQ(usable_proxy_url("socks5://s.example:1080"), "socks5://s.example:1080");
  EXPECT_EQ(usable_proxy_url("https://p.example"), "https://p.example");
  EXPECT_EQ(usable_proxy_url("ftp://p.example"), std::nullopt);
  EXPECT_EQ(usable_proxy_url("http://"), std::nullopt);
  EXPECT_EQ(usable_proxy_url("   "), std::nullopt);
}

// ca_ must stay declared before peer_: members are built in that order, and the peer takes the
// CA's address to get its certificate.
class TlsPeer : public ::testing::Test {
 protected:
  testing::TestCa ca_;
  testing::TempFolder dir_;
  testing::HttpPeer peer_{&ca_};
};

TEST_F(TlsPeer, ExtraRootIsNeededAndEnough) {
  // A peer that never started would make the refusal below pass for the wrong reason.
  ASSERT_GT(peer_.port(), 0);
  NetConfig net = base_config();
  net.proxy = "";
  auto refused = get(client_for(net), peer_.url("/echo"));
  ASSERT_FALSE(refused);

  // The extra root is the only change between the two requests, so it alone explains the different
  // outcome.
  net.ca_file = ca_.ca_cert;
  auto accepted = get(client_for(net), peer_.url("/echo"));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, 200);
}

// A root file that cannot be used never stops the client from being built. It then trusts the
// system store only, which does not know the test CA, so the request to the peer is what fails.
TEST_F(TlsPeer, UnusableRootFilesFallBackToTheSystemStore) {
  ASSERT_GT(peer_.port(), 0);
  const std::string ca_pem = testing::TempFolder::read(ca_.ca_cert);
  struct Case {
    std::string name, bytes;
    bool accepted;
    bool warned;
  };
  // The size limit is 1 MiB inclusive: padded with newlines to 1048576 bytes the file still works,
  // and one byte more makes it ignored. A private key ahead of the certificate does no harm. Of
  // the unusable files, only the complete certificate block that cannot be applied is logged with
  // the warning.
  const std::vector<Case> cases = {
      {"not-pem.pem", "this is not a certificate\n", false, false},
      {"refused.pem", "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n", false, true},
      {"broken.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n", false, false},
      {"exact.pem", ca_pem + std::string(1024 * 1024 - ca_pem.size(), '\n'), true, false},
      {"over.pem", ca_pem + std::string(1024 * 1024 + 1 - ca_pem.size(), '\n'), false, false},
      {"key-and-cert.pem", testing::TempFolder::read(ca_.server_key) + ca_pem, true, false},
  };
  for (const auto& c : cases) {
    NetConfig net = base_config();
    net.proxy = "";
    net.ca_file = dir_.add_file(c.name, c.bytes);
    // A fresh capture for each case, started before the build, keeps an earlier case's warning out
    // of this one.
    testing::LogCapture log;
    auto client = build_http_client(net, false);
    ASSERT_TRUE(client) << c.name << ": " << client.error();
    // Compared with c.warned instead of just expected, so a warning where none belongs fails as
    // well.
    EXPECT_EQ(log.contains("WARN varnisk::net: ek kök sertifika uygulanamadı, sistem deposu kullanılıyor: "), c.warned)
        << c.name << "\n" << log.text();
    auto response = get(*client, peer_.url("/echo"));
    EXPECT_EQ(response.ok(), c.accepted) << c.name;
  }
}

// Both clients talk to the same peer with the same settings; the flag alone decides whether HTTP/2
// is used.
TEST_F(TlsPeer, StreamClientSpeaksHttp1Only) {
  ASSERT_GT(peer_.port(), 0);
  NetConfig net = base_config();
  net.proxy = "";
  net.ca_file = ca_.ca_cert;
  auto h2 = get(client_for(net, false), peer_.url("/echo"));
  auto h1 = get(client_for(net, true), peer_.url("/echo"));
  ASSERT_TRUE(h2 && h1);
  EXPECT_EQ(core::Json::parse(h2->body)["httpVersion"], "2.0");
  EXPECT_EQ(core::Json::parse(h1->body)["httpVersion"], "1.1");
}

// What a request may bring of its own: redirects to follow (to https only), a proxy that
// replaces the client's choice, and the length and progress callbacks.
TEST_F(TlsPeer, ARequestsOwnRedirectsProxyAndProgress) {
  ASSERT_GT(peer_.port(), 0);
  NetConfig net = base_config();
  net.proxy = "http://127.0.0.1:1";  // a proxy nobody answers at: every request that takes it fails
  net.ca_file = ca_.ca_cert;
  const auto client = client_for(net);
  ASSERT_TRUE(client);
  // The empty proxy text on the request overrides the client's dead proxy and goes direct. Without
  // it each case below would fail at port 1 whatever its redirects did.
  const auto direct = [&](const std::string& path, long redirects) {
    HttpRequest request;
    request.url = peer_.url(path);
    request.proxy = "";
    request.max_https_redirects = redirects;
    return client->send(request);
  };
  EXPECT_FALSE(get(client, peer_.url("/echo")));  // the client's own choice

  // The number in the path is how many redirects come before the answer: with a limit of 5, five
  // hops arrive and six fail. With a limit of 0 the 302 itself is returned, even when it points to
  // plain http, because nothing is followed.
  struct Case {
    std::string path;
    long redirects;
    std::optional<long> status;  // none: the request fails
  } cases[] = {
      {"/echo", 0, 200},
      {"/redirect/1/echo", 0, 302},  // not followed: the redirect is the answer
      {"/redirect/2/echo", 5, 200},
      {"/redirect/5/echo", 5, 200},
      {"/redirect/6/echo", 5, std::nullopt},  // one too many
      {"/to?url=http%3A%2F%2F127.0.0.1%3A1%2Fecho", 5, std::nullopt},  // never to plain http
      {"/to?url=http%3A%2F%2F127.0.0.1%3A1%2Fecho", 0, 302},
  };
  for (const auto& c : cases) {
    auto response = direct(c.path, c.redirects);
    EXPECT_EQ(response.ok(), c.status.has_value()) << c.path << " " << c.redirects;
    // A failed request has no status to read, and a case that expects failure has none to compare
    // with.
    if (response && c.status) {
      EXPECT_EQ(response->status, *c.status) << c.path << " " << c.redirects;
    }
  }

  // The announced length comes once, before the body; progress counts every byte.
  HttpRequest request;
  request.url = peer_.url("/big?size=200000");
  request.proxy = "";
  std::vector<std::optional<std::uint64_t>> lengths;
  std::uint64_t body = 0, last_progress = 0;
  // Returning false would refuse the transfer, so a length announced after the first piece of the
  // body makes the request fail.
  request.on_length = [&](std::optional<std::uint64_t> length) {
    lengths.push_back(length);
    return body == 0;
  };
  request.on_body = [&](std::string_view piece) {
    body += piece.size();
    return true;
  };
  // The count is a running total, not the size of the last piece: it never falls and ends at
  // 200000.
  request.on_progress = [&](std::uint64_t received) {
    EXPECT_GE(received, last_progress);
    last_progress = received;
    return true;
  };
  auto streamed = client->send(request);
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(body, 200000u);
  EXPECT_EQ(last_progress, 200000u);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0], std::nullopt);  // the peer streams without a length

  // A progress callback that says stop ends the transfer as a failure, error answers included.
  for (const std::string path : {"/big?size=200000", "/status/404?body=missing"}) {
    HttpRequest stopped;
    stopped.url = peer_.url(path);
    stopped.proxy = "";
    // Calls made before any byte has arrived are let through; the first one with data stops the
    // transfer. For the 404 this means a failure instead of an answer with that status.
    stopped.on_progress = [](std::uint64_t received) { return received == 0; };
    EXPECT_FALSE(client->send(stopped)) << path;
  }
}

TEST(HttpClientLimits, ASilentServerFailsAtTheReadLimit) {
  testing::HttpPeer peer;
  ASSERT_GT(peer.port(), 0);
  NetConfig net = base_config();
  net.proxy = "";
  auto client = build_http_client(net, false, HttpLimits{5000, 1});
  ASSERT_TRUE(client);
  auto response = get(*client, peer.url("/silent"));
  ASSERT_FALSE(response);
  // "too slow" is libcurl's wording for its low-speed limit, so the test fails if some other limit
  // ended the request.
  EXPECT_NE(response.error().find("too slow"), std::string::npos) << response.error();
}

// A process started while a request is under way (a helper of the web views, the opener)
// inherits none of the client's connections, nor any other socket the request made (libcurl's
// own wake-up pair among them).
TEST(HttpClientDescriptors, ProcessesStartedDuringARequestInheritNoneOfItsConnections) {
  testing::HttpPeer peer;
  ASSERT_GT(peer.port(), 0);
  NetConfig net = base_config();
  net.proxy = "";
  auto client = build_http_client(net, false, HttpLimits{5000, 2});
  ASSERT_TRUE(client);
  std::set<std::string> connections;
  std::set<std::string> made;
  std::vector<std::string> inherited;
  // Sockets open before the request belong to the test process and are left out of `made`.
  const auto before = varnisk::testing::own_sockets();
  HttpRequest request;
  request.url = peer.url("/silent");  // the connection stays open until the read limit
  // Progress calls run while the request is under way, the only time its connection can be looked
  // at. They let the request go on until the connection shows up, take the samples once, and then
  // do nothing more.
  request.on_progress = [&](std::uint64_t) {
    if (connections.empty()) {
      connections = varnisk::testing::tcp_sockets_by_port(0, peer.port());
      if (connections.empty()) return true;
      // Taken while the connection is open, so it holds whatever sockets the client has made up to
      // this moment, not just the one to the peer.
      for (const auto& socket : varnisk::testing::own_sockets()) {
        if (!before.contains(socket)) made.insert(socket);
      }
      // Starts a child in the middle of the request and records which descriptors reached it.
      inherited = varnisk::testing::descriptors_a_child_inherits();
    }
    return true;
  };
  (void)(*client)->send(request);
  // Without a connection seen, the loops below would have nothing to compare and would pass
  // unnoticed.
  ASSERT_FALSE(connections.empty()) << "no connection was seen while the request ran";
  for (const auto& target : inherited) EXPECT_FALSE(connections.contains(target)) << target << " was inherited";
  // One connection plus the two ends of the wake-up pair make three. Fewer would mean the sample
  // missed some of the sockets it is meant to check.
  EXPECT_GE(made.size(), 3u) << "the connection and libcurl's wake-up pair";
  for (const auto& target : inherited) EXPECT_FALSE(made.contains(target)) << target << " was inherited";
}

// libcurl sends a request again on a fresh connection when a kept-alive one dies before any
// answer: harmless for a GET, a second execution for anything else.
TEST(HttpClientResend, OnlyRequestsThatChangeNothingAreSentAgainOnAFreshConnection) {
  testing::HttpPeer peer;
  ASSERT_GT(peer.port(), 0);
  NetConfig net = base_config();
  net.proxy = "";
  const auto client = client_for(net);
  const std::vector<std::string> methods = {"GET", "PATCH", "POST", "PUT", "DELETE"};
  for (const auto& method : methods) {
    // The resend happens only when a reused connection dies, so each method first needs an idle
    // connection left in the pool. On a fresh one even the GET would go out once.
    ASSERT_TRUE(get(client, peer.url("/echo"))) << "leaves a kept-alive connection";
    HttpRequest request;
    request.method = method;
    request.url = peer.url("/cut");
    if (method != "GET") request.body = "chunk at offset 3000000";
    // The peer cuts every attempt, so the GET fails as well in spite of its second try. The
    // difference between the methods shows only in the peer's own count.
    EXPECT_FALSE(client->send(request)) << method;
  }
  auto seen = get(client, peer.url("/seen"));
  ASSERT_TRUE(seen);
  const auto counts = core::Json::parse(seen->body);
  // Two is the first attempt on the old connection plus one on a fresh one.
  EXPECT_EQ(counts["GET /cut"], 2) << "a GET is tried again on a fresh connection";
  for (const auto& method : methods) {
    if (method == "GET") continue;
    EXPECT_EQ(counts[method + " /cut"], 1) << method << " went out once";
  }
}

TEST(HttpClientBuild, UserAgentMustBeAHeaderValue) {
  // A line break would end the User-Agent header and turn the rest into a header of its own. The
  // build itself refuses such a value, before any request exists.
  NetConfig net = base_config();
  net.user_agent = "ZevuzovIvuDesktop/1 (linux)\r\nX-Evil: 1";
  auto client = build_http_client(net, false);
  ASSERT_FALSE(client);
}

// As in TlsPeer, ca_ comes before the peer that uses it. One peer speaks plain HTTP and one TLS,
// since a proxy handles the two in different ways.
class ProxyPeers : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so a peer that did not
  // start is not mistaken for a proxy error.
  void SetUp() override {
    ASSERT_TRUE(proxy_.listening());
    ASSERT_GT(peer_.port(), 0);
    ASSERT_GT(tls_peer_.port(), 0);
  }
  // Searches everything the proxy has logged since the test began. A test that sends several
  // requests needs a text that only one of them produces.
  bool proxied(const std::string& needle) const { return proxy_.log().find(needle) != std::string::npos; }
  std::string hostport(const testing::HttpPeer& p) const { return "127.0.0.1:" + std::to_string(p.port()); }

  testing::TempFolder dir_;
  testing::TestCa ca_;
  testing::Tinyproxy proxy_;
  testing::HttpPeer peer_;
  testing::HttpPeer tls_peer_{&ca_};
};

TEST_F(ProxyPeers, FixedProxyCarriesHttpAndHttps) {
  NetConfig net = base_config();
  net.proxy = proxy_.address();  // no scheme: read as an HTTP proxy
  net.ca_file = ca_.ca_cert;
  auto client = client_for(net);
  auto plain = get(client, peer_.url("/echo"));
  ASSERT_TRUE(plain) << plain.error();
  auto tls = get(client, tls_peer_.url("/echo"));
  ASSERT_TRUE(tls) << tls.error();
  // Plain HTTP reaches the proxy as a GET with the full URL. For https the proxy sees only CONNECT
  // with host and port, as the TLS session runs through the tunnel to the peer, which is why the
  // test CA is still needed.
  EXPECT_TRUE(proxied("GET http://" + hostport(peer_) + "/echo")) << proxy_.log();
  EXPECT_TRUE(proxied("CONNECT " + hostport(tls_peer_))) << proxy_.log();
}

TEST_F(ProxyPeers, BypassListGoesDirect) {
  NetConfig net = base_config();
  net.proxy = "http://" + proxy_.address();
  net.no_proxy = "localhost, 127.0.0.0/8";
  auto response = get(client_for(net), peer_.url("/echo"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_FALSE(proxied(hostport(peer_))) << proxy_.log();
}

TEST_F(ProxyPeers, UnusableFixedProxyMeansNoProxySettingAtAll) {
  // No engine serves this channel. The test only asks which proxy would be chosen and sends
  // nothing.
  auto ends = pac::make_pac_channel();
  NetConfig net = base_config();
  net.proxy = "ftp://nowhere";
  net.pac = std::make_shared<pac::PacResolver>("http://pac/", std::move(ends.sender));
  auto client = client_for(net);
  // A fixed proxy that cannot be used does not hand over to PAC: the choice goes straight to the
  // system's settings, and the resolver is never asked.
  EXPECT_EQ(client->proxy_for(peer_.url("/")).kind, ProxyChoice::Kind::System);
  EXPECT_EQ(net.pac->query_count(), 0u);
}

TEST_F(ProxyPeers, PacAnswerChoosesTheProxyPerRequest) {
  // The script compares the whole URL with the bare origin and a slash. It answers with the proxy
  // only if path and query were cut off before the call, so a request passed on as "/echo?a=1"
  // would go direct and fail the checks below.
  const std::string script = "function FindProxyForURL(url, host) {\n"
                             "  if (url === 'http://" + hostport(peer_) + "/' || url === 'https://" + hostport(tls_peer_) + "/')\n"
                             "    return 'PROXY " + proxy_.address() + "; DIRECT';\n"
                             "  return 'DIRECT';\n}";
  testing::PacThread pac(script);
  {
    NetConfig net = base_config();
    net.proxy = "";  // empty: PAC applies
    net.ca_file = ca_.ca_cert;
    net.pac = pac.resolver();
    auto client = client_for(net);
    ASSERT_TRUE(get(client, peer_.url("/echo?a=1")));
    ASSERT_TRUE(get(client, peer_.url("/echo?b=2")));
    ASSERT_TRUE(get(client, tls_peer_.url("/echo")));
    EXPECT_TRUE(proxied("GET http://" + hostport(peer_) + "/echo?a=1")) << proxy_.log();
    EXPECT_TRUE(proxied("CONNECT " + hostport(tls_peer_))) << proxy_.log();
    // Three requests but two origins: the second plain request reuses the answer given for the
    // first.
    EXPECT_EQ(net.pac->query_count(), 2u);  // one per origin
  }
}

TEST_F(ProxyPeers, PacDirectKeepsEnvironmentProxiesOut) {
  // Port 1 of the local host has no proxy behind it, so a request that follows this variable fails
  // and one that ignores it succeeds.
  testing::ScopedEnv env("http_proxy", "http://127.0.0.1:1");  // a proxy that refuses everything
  testing::PacThread pac("function FindProxyForURL(url, host) { return 'DIRECT'; }");
  {
    NetConfig net = base_config();
    net.pac = pac.resolver();
    auto response = get(client_for(net), peer_.url("/echo"));
    ASSERT_TRUE(response) << response.error();
  }
  NetConfig system = base_config();  // neither fixed proxy nor PAC: the environment applies
  // The counterpart to the request above: it fails because the variable is followed here, which
  // proves that the variable was in force when the PAC answer overrode it.
  auto through_env = get(client_for(system), peer_.url("/echo"));
  EXPECT_FALSE(through_env);
}

TEST_F(ProxyPeers, PacBypassListSkipsTheEngine) {
  testing::PacThread pac("function FindProxyForURL(url, host) { return 'PROXY " + proxy_.address() + "'; }");
  {
    NetConfig net = base_config();
    // The script would send every host to the proxy, so a direct request can only come from this
    // list. The zero query count shows that the list is checked before the script is asked.
    net.no_proxy = "127.0.0.1";
    net.pac = pac.resolver();
    ASSERT_TRUE(get(client_for(net), peer_.url("/echo")));
    EXPECT_EQ(net.pac->query_count(), 0u);
    EXPECT_FALSE(proxied(hostport(peer_)));
  }
}

TEST_F(ProxyPeers, PacScriptServedOverHttpFromSetUpToTheRequest) {
  dir_.add_file("proxy.pac", "function FindProxyForURL(url, host) {\n"
                          "  return isInNet(host, '127.0.0.0', '255.0.0.0') ? 'PROXY " + proxy_.address() + "' : 'DIRECT';\n}");
  testing::HttpPeer pac_server(nullptr, dir_.path());
  ASSERT_GT(pac_server.port(), 0);
  testing::LogCapture log;
  NetInputs inputs;
  inputs.version = "1.1.12";
  inputs.no_proxy = "localhost";
  // The script is two redirects away on plain http. Fetching it follows them, unlike the account
  // requests, which follow redirects to https only.
  inputs.pac_url = pac_server.url("/redirect/2/file/proxy.pac");
  NetConfig net = build_net_config(inputs, platform::FixedDesktopProxySource(std::nullopt));
  ASSERT_TRUE(net.pac);
  auto response = get(client_for(net), peer_.url("/echo"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(proxied("GET http://" + hostport(peer_) + "/echo")) << proxy_.log();
  EXPECT_FALSE(proxied(hostport(pac_server))) << "the script itself is fetched directly";
  EXPECT_TRUE(log.contains("INFO varnisk::net: PAC etkin: " + *inputs.pac_url)) << log.text();
  EXPECT_TRUE(log.contains("INFO varnisk::net: PAC yüklendi")) << log.text();
}

// A script that cannot be fetched does not block the request: it goes direct, and the warning with
// the HTTP status is the only sign.
TEST_F(ProxyPeers, MissingPacScriptMeansDirectAndALogLine) {
  testing::HttpPeer pac_server(nullptr, dir_.path());
  ASSERT_GT(pac_server.port(), 0);
  testing::LogCapture log;
  NetInputs inputs;
  inputs.version = "1";
  inputs.pac_url = pac_server.url("/file/absent.pac");
  NetConfig net = build_net_config(inputs, platform::FixedDesktopProxySource(std::nullopt));
  auto response = get(client_for(net), peer_.url("/echo"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_FALSE(proxied(hostport(peer_)));
  EXPECT_TRUE(log.contains("WARN varnisk::net: PAC yüklenemedi: PAC indirilemedi: HTTP 404 Not Found")) << log.text();
}

// The desktop's manual proxy where the system's settings apply: no policy proxy, no PAC,
// no proxy variable in the environment.
TEST_F(ProxyPeers, DesktopManualProxyWhereTheSystemsSettingsApply) {
  // Cleared because the machine running the tests may have them set, and a proxy variable takes
  // precedence over the desktop's settings.
  testing::ScopedEnv http("http_proxy", ""), https("https_proxy", ""), https_upper("HTTPS_PROXY", "");
  testing::ScopedEnv all("all_proxy", ""), all_upper("ALL_PROXY", "");
  const std::string address = proxy_.address();
  // The address is "host:port", so the last colon separates the two parts that the desktop
  // settings keep apart.
  const auto colon = address.rfind(':');
  platform::DesktopProxySettings desktop;
  desktop.manual = true;
  desktop.http = {address.substr(0, colon), static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)))};
  desktop.https = desktop.http;
  desktop.ignore_hosts = {"*.intra.example"};
  NetInputs inputs;
  inputs.version = "1";
  inputs.ca_file = ca_.ca_cert;
  NetConfig net = build_net_config(inputs, platform::FixedDesktopProxySource(desktop));
  net.user_agent = base_config().user_agent;
  auto client = client_for(net);
  // The query marks this request in the proxy's log, apart from the other requests to the same
  // peer.
  ASSERT_TRUE(get(client, peer_.url("/echo?desk=1")));
  auto tls = get(client, tls_peer_.url("/echo"));
  ASSERT_TRUE(tls) << tls.error();
  EXPECT_TRUE(proxied("GET http://" + hostport(peer_) + "/echo?desk=1")) << proxy_.log();
  EXPECT_TRUE(proxied("CONNECT " + hostport(tls_peer_))) << proxy_.log();
  // Only the choice is asked for, so the host need not exist.
  EXPECT_EQ(client->proxy_for("https://a.intra.example/").kind, ProxyChoice::Kind::Direct);

  // The desktop's bypass list sends the peer direct.
  desktop.ignore_hosts = {"127.0.0.0/8"};
  NetConfig bypassed = build_net_config(inputs, platform::FixedDesktopProxySource(desktop));
  // The log already names the peer from the first request, so only this query can show whether the
  // second one went through the proxy.
  ASSERT_TRUE(get(client_for(bypassed), peer_.url("/echo?bypassed=1")));
  EXPECT_FALSE(proxied("/echo?bypassed=1")) << proxy_.log();

  // A proxy variable in the environment, the policy's proxy or a PAC script come first.
  {
    // The URL is plain http while the variable is the one for https: any proxy variable is enough
    // to leave the whole choice to the system. The client is built while the variable is set.
    testing::ScopedEnv named("https_proxy", "http://" + proxy_.address());
    EXPECT_EQ(client_for(net)->proxy_for(peer_.url("/")).kind, ProxyChoice::Kind::System);
  }
  NetConfig fixed = net;
  fixed.proxy = "http://127.0.0.1:9";
  // Nothing is sent, so no proxy has to listen there.
  EXPECT_EQ(client_for(fixed)->proxy_for(peer_.url("/")).url, "http://127.0.0.1:9");
  testing::PacThread pac("function FindProxyForURL(url, host) { return 'DIRECT'; }");
  {
    NetConfig with_pac = net;
    with_pac.pac = pac.resolver();
    // The desktop's proxy is still set in this copy and its bypass list does not cover the peer,
    // so a direct choice can only be the script's answer.
    EXPECT_EQ(client_for(with_pac)->proxy_for(peer_.url("/")).kind, ProxyChoice::Kind::Direct);
  }
}

}  // namespace
}  // namespace varnisk::net
