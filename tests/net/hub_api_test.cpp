// HubApi conventions and error kinds, against a real HTTP server on loopback.
#include "net/hub_api.h"

#include <gtest/gtest.h>

#include "net/charset.h"
#include "support/log_capture.h"
#include "peers/net_peers.h"

namespace varnisk::net {
namespace {

using K = HubError::Kind;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HubError, StatusesAndTexts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {401, "x", "unauthorized"},        {403, "x", "forbidden"},  {404, "x", "not-found"},
      {410, "x", "not-found"},           {409, "x", "conflict"},   {412, "x", "precondition-failed"},
      {507, "x", "quota"},               {500, "internal error", "http 500: internal error"},
      {500, "", "http 500: "},           {400, "bad", "http 400: bad"},
      {422, "no", "http 422: no"},       {300, "many", "http 300: many"},
      {500, repeat("a", 250), "http 500: " + repeat("a", 200)},
      {500, repeat("ş", 300), "http 500: " + repeat("ş", 200)},
      {500, repeat("b", 200), "http 500: " + repeat("b", 200)},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hub_error(hub_error_from_status(c.status, c.body)), c.text) << c.status;
  EXPECT_EQ(format_hub_error(hub_network_error("bağlantı reddedildi")), "network: bağlantı reddedildi");
  EXPECT_EQ(format_hub_error({K::Invalid, 0, "json"}), "invalid: json");
}

TEST(HubError, BodiesAreDecodedByTheirCharsetLabel) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},  // the label means windows-1252
      {"\xFD", "text/plain;charset=\"latin5\"", "ı"},
      {"\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},   // a byte-order mark wins
      {std::string("\xFF\xFEo\0k\0", 6), std::nullopt, "ok"},
      {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-8", "ok"},
      {"a\xFF" "b", std::nullopt, "a\xEF\xBF\xBD" "b"},
      {"a\xE2\x82", "text/plain; charset=nonsense", "a\xEF\xBF\xBD"},
      {"\xC7", "text/html; charset=windows-1254", "Ç"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.bytes;
  EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
}

TEST(HubApi, BaseAndHeaders) {
  for (const std::string server : {"https://hub.example/", "https://hub.example///", "https://hub.example"}) {
    auto api = new_hub_api(server, "tok", nullptr);
    EXPECT_EQ(authorized_request(api, "GET", "/api/v1/me").url, "https://hub.example/api/v1/me");
  }
  auto request = authorized_request(new_hub_api("https://h", "secret", nullptr), "POST", "/x");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Authorization");
  EXPECT_EQ(request.headers[0].value, "Bearer secret");
  EXPECT_TRUE(request.headers[0].sensitive);
  EXPECT_EQ(request.headers[1].name, "X-Client");
  EXPECT_EQ(request.headers[1].value, "desktop");
}

class HubApiPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0);
    NetConfig net;
    net.user_agent = make_user_agent("1.2.3", "linux");
    net.proxy = "";  // the test must not depend on proxy variables of the machine
    auto client = build_http_client(net, false);
    ASSERT_TRUE(client) << client.error();
    client_ = *client;
  }
  HubApi api(const std::string& token = "tok-123") { return new_hub_api(peer_.url("/"), token, client_); }
  std::string status_path(int code, const std::string& body, const std::string& ct = "") {
    return "/status/" + std::to_string(code) + "?body=" + body + (ct.empty() ? "" : "&ct=" + ct);
  }

  testing::HttpPeer peer_;
  HttpClientHandle client_;
};

TEST_F(HubApiPeer, SendsTheIdentityHeaders) {
  auto response = send_hub_request(api(), authorized_request(api(), "GET", "/echo"));
  ASSERT_TRUE(response) << format_hub_error(response.error());
  auto echo = core::Json::parse(response->body);
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer tok-123");
  EXPECT_EQ(echo["headers"]["x-client"], "desktop");
  EXPECT_EQ(echo["headers"]["user-agent"], "ZevuzovIvuDesktop/1.2.3 (linux)");
  EXPECT_EQ(echo["url"], "/echo");
}

TEST_F(HubApiPeer, StatusesBecomeErrorKinds) {
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {status_path(200, "ok"), std::nullopt},
      {status_path(201, ""), std::nullopt},
      {status_path(204, ""), std::nullopt},
      {status_path(299, "x"), std::nullopt},
      {status_path(300, "many"), "http 300: many"},
      {"/to?url=/echo", "http 302: "},  // never followed
      {status_path(410, "gone"), "not-found"},
      {status_path(401, "no"), "unauthorized"},
      {status_path(500, ""), "http 500: "},
      {"/broken?code=500", "http 500: "},
  };
  for (const auto& c : cases) {
    auto response = send_hub_request(api(), authorized_request(api(), "GET", c.path));
    if (!c.error) {
      EXPECT_TRUE(response) << c.path << ": " << format_hub_error(response.error());
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(format_hub_error(response.error()), *c.error) << c.path;
    }
  }
}

TEST_F(HubApiPeer, ErrorBodiesAreDecodedByTheirCharset) {
  // "café €" in windows-1252, sent under the label ISO-8859-1.
  auto response = send_hub_request(api(), authorized_request(api(), "GET", "/status/500?b64=Y2Fm6SCA&ct=text/plain;charset=ISO-8859-1"));
  ASSERT_FALSE(response);
  EXPECT_EQ(format_hub_error(response.error()), "http 500: café €");
}

TEST_F(HubApiPeer, ReadsItemLists) {
  struct Case {
    std::string body;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"items":[]})", "0"},
      {"{}", "0"},
      {R"({"items":[1,{"a":2}],"next":null})", "2"},
      {R"({"items":5})", "invalid"},
      {R"({"items":[]} x)", "invalid"},
      {"not json", "invalid"},
  };
  for (const auto& c : cases) {
    std::string encoded;
    for (unsigned char ch : c.body) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      encoded += buf;
    }
    auto items = read_items_response(api(), "/status/200?body=" + encoded);
    if (c.outcome == "invalid") {
      ASSERT_FALSE(items) << c.body;
      EXPECT_TRUE(format_hub_error(items.error()).starts_with("invalid: ")) << c.body;
    } else {
      ASSERT_TRUE(items) << c.body << ": " << format_hub_error(items.error());
      EXPECT_EQ(std::to_string(items->size()), c.outcome);
    }
  }
  auto missing = read_items_response(api(), "/status/404?body=%7B%22items%22%3A5%7D");
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_hub_error(missing.error()), "not-found");
}

TEST_F(HubApiPeer, JsonPostsAndLogoutPassOnAny2xx) {
  EXPECT_TRUE(send_hub_json(api(), "POST", "/status/204", core::Json{{"a", 1}}));
  EXPECT_TRUE(send_hub_json(api(), "PUT", "/status/200?body=whatever", core::Json::array()));
  auto failed = send_hub_json(api(), "POST", "/status/409", core::Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, K::Conflict);
  auto server_error = send_hub_json(api(), "POST", "/status/500?body=down", core::Json::object());
  ASSERT_FALSE(server_error);
  EXPECT_EQ(format_hub_error(server_error.error()), "http 500: down");
  EXPECT_TRUE(hub_logout(new_hub_api(peer_.url("/status/200?body=x&"), "t", client_)));

  auto echoed = send_hub_request(api(), [&] {
    auto r = authorized_request(api(), "POST", "/echo");
    r.body = core::dump_compact(core::Json{{"k", "v"}});
    r.headers.push_back({"Content-Type", "application/json"});
    return r;
  }());
  ASSERT_TRUE(echoed);
  auto echo = core::Json::parse(echoed->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], R"({"k":"v"})");
}

TEST_F(HubApiPeer, ATokenWithALineBreakNeverLeaves) {
  testing::LogCapture log;
  for (const auto& token : std::vector<std::string>{"abc\r\nX-Evil: 1", "abc\nd", std::string("abc\0b", 5)}) {
    auto response = send_hub_request(api(token), authorized_request(api(token), "GET", "/echo"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, K::Network);
    EXPECT_EQ(format_hub_error(response.error()).find("abc"), std::string::npos);
  }
  EXPECT_EQ(log.text().find("abc"), std::string::npos);
}

}  // namespace
}  // namespace varnisk::net
