// The account HTTP clients against a hostile server: answers too large to keep, answers
// nested past the reader's cap, answers that drip, and requests never answered. Each
// fails with a clear error, bounded in memory and time.
#include <gtest/gtest.h>

#include <chrono>

#include "net/hub_api.h"
#include "peers/hostile_peer.h"

namespace varnisk::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HubApi api_on(const std::string& base, HttpLimits limits = {}) {
  NetConfig net;
  net.user_agent = "test";
  auto client = build_http_client(net, false, limits);
  EXPECT_TRUE(client) << client.error();
  return new_hub_api(base, "token", *client);
}

class HostileServer : public ::testing::Test {
 protected:
  testing::HostilePeer peer;
};

TEST_F(HostileServer, AnswersPastTheCapFailWithAClearError) {
  ASSERT_NE(peer.port(), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      // A 300 MB answer: read only up to the cap, then the request fails.
      {"/huge/api/v1/me", "network: yanıt 4194304 baytı aşıyor"},
      // An error answer that large keeps its status; its body counts as unread.
      {"/huge/api/v1/me?status=500", "http 500: "},
      {"/huge/api/v1/me?status=404", "not-found"},
  };
  for (const auto& c : cases) {
    const auto api = api_on("http://127.0.0.1:" + std::to_string(peer.port()));
    auto answer = send_hub_request(api, authorized_request(api, "GET", c.path));
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(format_hub_error(answer.error()), c.error) << c.path;
  }
  // Just under the cap is an answer like any other.
  const auto api = api_on("http://127.0.0.1:" + std::to_string(peer.port()));
  auto fits = send_hub_request(api, authorized_request(api, "GET", "/huge/x?bytes=" + std::to_string(kMaxAnswerBytes)));
  ASSERT_TRUE(fits) << format_hub_error(fits.error());
  EXPECT_EQ(fits->body.size(), kMaxAnswerBytes);
}

TEST_F(HostileServer, AStreamedBodyIsNotCapped) {
  const auto api = api_on(peer.base("huge"));
  auto request = authorized_request(api, "GET", "/file?bytes=" + std::to_string(3 * kMaxAnswerBytes));
  std::size_t received = 0;
  request.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  auto answer = send_hub_request(api, request);
  ASSERT_TRUE(answer) << format_hub_error(answer.error());
  EXPECT_EQ(received, 3 * kMaxAnswerBytes);
}

TEST_F(HostileServer, ADeepAnswerIsInvalidNotAStackOverflow) {
  const auto api = api_on(peer.base("deep"));
  auto items = read_items_response(api, "/api/v1/chat/conversations?depth=200000");
  ASSERT_FALSE(items);
  EXPECT_EQ(format_hub_error(items.error()), "invalid: nesting deeper than 256 levels");
}

TEST_F(HostileServer, DrippingAndSilentServersMeetTheTotalDeadline) {
  HttpLimits limits;
  limits.total = 1500ms;  // the program's is 30 s; the read-idle limit alone would never end a drip
  for (const std::string behaviour : {"drip", "silent"}) {
    const auto api = api_on(peer.base(behaviour), limits);
    const auto started = Clock::now();
    auto answer = send_hub_request(api, authorized_request(api, "GET", "/api/v1/me?every=200"));
    const auto took = Clock::now() - started;
    ASSERT_FALSE(answer) << behaviour;
    EXPECT_EQ(answer.error().kind, HubError::Kind::Network) << behaviour;
    EXPECT_NE(answer.error().text.find("timed out"), std::string::npos) << answer.error().text;
    EXPECT_LT(took, 10s) << behaviour;
  }
  // A request may carry its own deadline.
  const auto api = api_on(peer.base("drip"));
  auto request = authorized_request(api, "GET", "/x");
  request.deadline = 500ms;
  const auto started = Clock::now();
  EXPECT_FALSE(send_hub_request(api, request));
  EXPECT_LT(Clock::now() - started, 10s);
}

}  // namespace
}  // namespace varnisk::net
