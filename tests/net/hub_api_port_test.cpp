// The subsystem's server port over a real HTTP client and the hub fixture: the
// account's headers, statuses handed back as they came, the error texts shared
// with the page commands, and the stream's proxy and user agent.
#include "net/hub_api_port.h"

#include <gtest/gtest.h>

#include "peers/hostile_peer.h"
#include "support/hub_peer.h"

namespace varnisk::net {
namespace {

NetConfig plain_net() { return {make_user_agent("1.1.12", "test"), {}, {}, {}, {}}; }

TEST(HubApiPort, SendsTheAccountsHeadersAndHandsBackEveryStatus) {
  varnisk::testing::HubPeer hub;
  hub.add_token("tok-0123456789abcdefghij", "me", "Me");
  hub.set_chat({{"unread", 4}});
  auto client = build_http_client(plain_net(), true);
  ASSERT_TRUE(client);
  HubApiPort port(new_hub_api(hub.ip_url() + "/", "tok-0123456789abcdefghij", *client));

  auto badges = port.get("/api/v1/home/badges");
  ASSERT_TRUE(badges);
  EXPECT_EQ(badges->status, 200);
  EXPECT_EQ(badges->content_type, "application/json");
  EXPECT_EQ(badges->body, R"({"chat":{"conversations":4}})");
  auto missing = port.get("/api/v1/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);  // the caller decides (an avatar's 404 is a no-photo marker)

  auto read = port.send_json("PUT", "/api/v1/chat/conversations/c1/read", core::Json{{"seq", 3}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 204);
  const auto requests = hub.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["body"], R"({"seq":3})");
  EXPECT_EQ(requests.back()["authorization"], "Bearer tok-0123456789abcdefghij");
  EXPECT_EQ(requests.back()["x_client"], "desktop");

  HubApiPort stranger(new_hub_api(hub.ip_url(), "tok-unknown-0123456789", *client));
  auto refused = get_checked(stranger, "/api/v1/home/badges");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ConnError{ConnError::Kind::Unauthorized, "unauthorized"}));
}

TEST(HubApiPort, ErrorsReadAsThePageCommandsShowThem) {
  struct Case {
    int status;
    ConnError::Kind kind;
    const char* text;
  } cases[] = {
      {401, ConnError::Kind::Unauthorized, "unauthorized"}, {403, ConnError::Kind::Status, "forbidden"},
      {404, ConnError::Kind::Status, "not-found"},          {410, ConnError::Kind::Status, "not-found"},
      {409, ConnError::Kind::Status, "conflict"},           {412, ConnError::Kind::Status, "precondition-failed"},
      {507, ConnError::Kind::Status, "quota"},              {500, ConnError::Kind::Status, "http 500: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_from_status(c.status, "boom"), (ConnError{c.kind, c.text})) << c.status;
  }
  EXPECT_EQ(error_from_status(502, std::string(300, 'x')).text, "http 502: " + std::string(200, 'x'));

  auto client = build_http_client(plain_net(), true);
  ASSERT_TRUE(client);
  HubApiPort nowhere(new_hub_api("http://127.0.0.1:1", "t", *client));
  auto failed = nowhere.get("/api/v1/me");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ConnError::Kind::Network);
  EXPECT_TRUE(failed.error().text.starts_with("network: ")) << failed.error().text;
}

TEST(HubApiPort, ALimitedGetIsGivenUpAsAWhole) {
  testing::HostilePeer hostile;
  ASSERT_GT(hostile.port(), 0);
  auto client = build_http_client(plain_net(), true);
  ASSERT_TRUE(client);
  HubApiPort port(new_hub_api(hostile.base("silent"), "t", *client));
  const auto started = std::chrono::steady_clock::now();
  auto answer = port.get_within("/api/v1/directory/users/u/photo", std::chrono::milliseconds(300));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ConnError::Kind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(HubApiPort, TheStreamOpensItsConnectionsWithTheSessionsClient) {
  auto client = build_http_client(plain_net(), true);
  ASSERT_TRUE(client);
  const auto options = ws_options_for(new_hub_api("https://hub.example/", "tok", *client), *client);
  EXPECT_EQ(options.base_url, "https://hub.example");
  EXPECT_EQ(options.token, "tok");
  EXPECT_EQ(options.user_agent, "ZevuzovIvuDesktop/1.1.12 (test)");
  EXPECT_EQ(options.client, *client);
}

}  // namespace
}  // namespace varnisk::net
