// The account HTTP clients against a hostile server: answers too large to keep, answers
// nested past the reader's cap, answers that drip, and requests never answered. Each
// fails with a clear error, bounded in memory and time. Content transfers are bounded by
// their own limits instead, on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/clock.h"
#include "net/hub_api.h"
#include "peers/hostile_peer.h"
#include "support/bounded_wait.h"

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

// The JSON library's own reader ends a document at a NUL byte: what follows it was never looked at.
TEST_F(HostileServer, AnAnswerWithANulAndMoreAfterItIsInvalid) {
  const auto api = api_on(peer.base("deep"));
  auto items = read_items_response(api, "/api/v1/chat/conversations?depth=1&tail=%00%7B%22items%22%3A%5B%5D%7D");
  ASSERT_FALSE(items);
  EXPECT_EQ(format_hub_error(items.error()), "invalid: byte 32: a NUL byte in the document");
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

TEST(TransferLimits, TheTotalGrowsWithTheBytes) {
  const HttpLimits limits;
  EXPECT_EQ(transfer_total_limit(limits, 0), 30s);
  EXPECT_EQ(transfer_total_limit(limits, 1536), 31500ms);
  EXPECT_EQ(transfer_total_limit(limits, 6u << 20), 30s + 6144s) << "a 6 MiB file at 1 KiB/s";
  EXPECT_GT(transfer_total_limit(limits, UINT64_MAX), 24h * 365 * 30) << "no overflow";
}

TEST_F(HostileServer, AContentTransferOutlastsTheLimitOfApiRequests) {
  HttpLimits limits;
  limits.total = 300ms;
  const auto api = api_on(peer.base("pace"), limits);
  const std::string path = "/content?bytes=262144&rate=262144";  // about a second
  std::size_t received = 0;
  auto request = authorized_request(api, "GET", path);
  request.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  auto as_api_request = send_hub_request(api, request);
  ASSERT_FALSE(as_api_request);
  EXPECT_NE(as_api_request.error().text.find("timed out"), std::string::npos) << as_api_request.error().text;

  received = 0;
  request.transfer = TransferBounds{262144, nullptr, nullptr};
  auto answer = send_hub_request(api, request);
  ASSERT_TRUE(answer) << format_hub_error(answer.error());
  EXPECT_EQ(received, 262144u);
}

// Sends while `step` moves the test's clock; a transfer still running at the wait limit is
// cancelled.
Result<HttpResponse, HubError> send_while(const HubApi& api, HttpRequest request, const std::function<void()>& step) {
  auto give_up = std::make_shared<std::atomic<bool>>(false);
  auto own = request.transfer->cancelled;
  request.transfer->cancelled = [give_up, own] { return give_up->load() || (own && own()); };
  auto [ended, answer] = testing::run_while_stepping([&api, request] { return send_hub_request(api, request); },
                                                     step, [&] { give_up->store(true); });
  EXPECT_TRUE(ended) << "the transfer never ended";
  return answer;
}

TEST_F(HostileServer, AContentTransferEndsOnItsOwnLimitsOnTheInjectedClock) {
  struct Case {
    std::string name, base, path;
    std::uint64_t bytes;
    std::function<void(core::ManualClock&, std::atomic<bool>& cancel)> step;
    std::string error;  // empty: the whole body arrives
  };
  const Case cases[] = {
      {"a silent server ends on the idle limit", "silent", "/c", 1 << 20,
       [](core::ManualClock& clock, std::atomic<bool>&) { clock.advance(61s); },
       "network: zaman aşımı: aktarım 60000 ms boyunca ilerlemedi"},
      // A byte every 20 ms is never idle; 1024 bytes may take 30 s + 1 s.
      {"a dripping server ends on the total limit", "drip", "/c?every=20", 1024,
       [](core::ManualClock& clock, std::atomic<bool>&) { clock.advance(10s); },
       "network: zaman aşımı: aktarım 31000 ms sınırını aştı"},
      {"a cancelled transfer ends", "silent", "/c", 1 << 20,
       [](core::ManualClock&, std::atomic<bool>& cancel) { cancel = true; }, "network: aktarım durduruldu"},
  };
  for (const auto& c : cases) {
    core::ManualClock clock;
    std::atomic<bool> cancel{false};
    const auto api = api_on(peer.base(c.base));
    auto request = authorized_request(api, "GET", c.path);
    request.on_body = [](std::string_view) { return true; };
    request.transfer = TransferBounds{c.bytes, &clock, [&] { return cancel.load(); }};
    auto answer = send_while(api, request, [&] { c.step(clock, cancel); });
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(format_hub_error(answer.error()), c.error) << c.name;
  }
}

TEST_F(HostileServer, PausesInsideTheTransfersOwnCallbacksAreNeverIdle) {
  core::ManualClock clock;
  const auto api = api_on(peer.base("pace"));
  auto request = authorized_request(api, "GET", "/c?bytes=200000&rate=100000000");
  std::size_t received = 0;
  request.on_body = [&](std::string_view piece) {
    clock.advance(2min);  // as the bandwidth limiter's wait does, on the same clock
    received += piece.size();
    return true;
  };
  request.transfer = TransferBounds{200000, &clock, nullptr};
  auto answer = send_hub_request(api, request);
  ASSERT_TRUE(answer) << format_hub_error(answer.error());
  EXPECT_EQ(received, 200000u);
}

TEST_F(HostileServer, TheAnnouncedLengthComesBeforeAnyOfTheBody) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {{"/c?length=1000000000000", 1000000000000u}, {"/c", std::nullopt}};
  for (const auto& c : cases) {
    const auto api = api_on(peer.base("endless"));
    auto request = authorized_request(api, "GET", c.path);
    std::vector<std::optional<std::uint64_t>> lengths;
    std::size_t pieces = 0;
    request.on_length = [&](std::optional<std::uint64_t> length) {
      lengths.push_back(length);
      return false;
    };
    request.on_body = [&](std::string_view) { return ++pieces < 1000; };
    auto answer = send_hub_request(api, request);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(lengths, std::vector<std::optional<std::uint64_t>>{c.announced}) << c.path;
    EXPECT_EQ(pieces, 0u) << "refused before any piece: " << c.path;
  }
  // An empty answer announces its length at its end.
  const auto api = api_on(peer.base("pace"));
  auto request = authorized_request(api, "GET", "/c?bytes=0&rate=1");
  std::vector<std::optional<std::uint64_t>> lengths;
  request.on_length = [&](std::optional<std::uint64_t> length) {
    lengths.push_back(length);
    return true;
  };
  request.on_body = [](std::string_view) { return true; };
  ASSERT_TRUE(send_hub_request(api, request));
  EXPECT_EQ(lengths, std::vector<std::optional<std::uint64_t>>{0u});
}

}  // namespace
}  // namespace varnisk::net
