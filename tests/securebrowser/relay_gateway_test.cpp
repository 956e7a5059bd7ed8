// The relay against a real authenticated gateway: squid with basic auth, behind
// stunnel for TLS, carrying requests to a local web server.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "peers/gateway_peers.h"
#include "peers/net_peers.h"
#include "securebrowser/relay_test_support.h"

namespace varnisk::securebrowser {
namespace {

using namespace testing;  // the relay fixture
using varnisk::testing::kGatewayPassword;
using varnisk::testing::kGatewayUser;

struct Fetched {
  long status = 0;
  std::string body;
  std::string headers;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A request through the relay as a web view would make it (the relay's secret as proxy credentials).
Fetched fetch(std::uint16_t relay_port, const std::string& url, const std::string& proxy_userpwd,
              const std::string& ca_file = "") {
  Fetched out;
  CURL* curl = curl_easy_init();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(relay_port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!proxy_userpwd.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxy_userpwd.c_str());
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  else curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

const std::string kViewCredentials = std::string(kRelayUser) + ":" + kSecret;

class RelayThroughSquid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(squid_.listening()) << "squid did not start";
    ASSERT_TRUE(stunnel_.listening()) << "stunnel did not start";
  }
  // Credentials for the TLS gateway in front of squid.
  void use_tls_gateway(RelayFixture& relay, const std::string& password = kGatewayPassword) {
    relay.use_gateway(static_cast<std::uint16_t>(stunnel_.port()), /*tls=*/true);
    GatewayAuth auth = *relay.credentials().read();
    auth.authorization = "Basic " + core::base64_encode(std::string(kGatewayUser) + ":" + password);
    relay.credentials().set(auth);
  }

  varnisk::testing::TestCa ca_;
  varnisk::testing::HttpPeer site_;
  varnisk::testing::HttpPeer tls_site_{&ca_};
  varnisk::testing::GatewaySquid squid_;
  varnisk::testing::Stunnel stunnel_{ca_, squid_.port()};
};

TEST_F(RelayThroughSquid, ASiteLoadsThroughTheTlsGatewayWithTheGatewaysCredentials) {
  RelayFixture relay(kRelayPermits, build_gateway_tls(ca_.ca_cert));  // the test CA comes from the policy's ca_file
  use_tls_gateway(relay);
  const auto plain = fetch(relay.port(), site_.url("/status/200?body=org-site"), kViewCredentials);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "org-site");
  const auto tunnelled = fetch(relay.port(), tls_site_.url("/status/200?body=tls-site"), kViewCredentials,
                               ca_.ca_cert.string());
  EXPECT_EQ(tunnelled.status, 200);
  EXPECT_EQ(tunnelled.body, "tls-site");
  EXPECT_TRUE(squid_.logged("GET " + site_.url("/status/200?body=org-site") + " gwuser")) << squid_.log();
  EXPECT_TRUE(squid_.logged("CONNECT 127.0.0.1:" + std::to_string(tls_site_.port()) + " gwuser"))
      << squid_.log();
}

TEST_F(RelayThroughSquid, TheGatewaysOwnRefusalReachesTheBrowser) {
  RelayFixture relay(kRelayPermits, build_gateway_tls(ca_.ca_cert));
  use_tls_gateway(relay, "wrong");
  const auto refused = fetch(relay.port(), site_.url("/status/200?body=x"), kViewCredentials);
  EXPECT_EQ(refused.status, 407);
  EXPECT_NE(refused.headers.find("realm=\"varnisk-test\""), std::string::npos) << refused.headers;
}

TEST_F(RelayThroughSquid, WithoutTheSecretNothingReachesTheGateway) {
  RelayFixture relay(kRelayPermits, build_gateway_tls(ca_.ca_cert));
  use_tls_gateway(relay);
  for (const std::string& credentials : {std::string(), std::string(kRelayUser) + ":guess"}) {
    const auto refused = fetch(relay.port(), site_.url("/status/200?body=x"), credentials);
    EXPECT_EQ(refused.status, 407);
    EXPECT_NE(refused.headers.find("realm=\"varnisk\""), std::string::npos) << refused.headers;
  }
  EXPECT_EQ(squid_.log().find("/status/200"), std::string::npos);
}

TEST_F(RelayThroughSquid, AGatewayCertificateOutsideTheTrustedRootsFailsTheHandshake) {
  RelayFixture relay(kRelayPermits, build_gateway_tls(std::nullopt));  // system store only
  use_tls_gateway(relay);
  const auto refused = fetch(relay.port(), site_.url("/status/200?body=x"), kViewCredentials);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "secure gateway tls failed");
}

}  // namespace
}  // namespace varnisk::securebrowser
