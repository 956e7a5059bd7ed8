// The resolver: cache keys, the bounded wait, the 300-second cache and its pruning.
#include "pac/pac_resolver.h"

#include <gtest/gtest.h>

#include <thread>

#include "pac/pac_engine.h"
#include "support/log_capture.h"
#include "support/fake_pac_engine.h"
#include "support/log_capture.h"

namespace varnisk::pac {
namespace {

using namespace std::chrono_literals;

// Drives the resolver through pac_cache_key and pac_proxy_for_url and uses query_count() to tell a
// cached answer from a new engine query. Time comes from a ManualClock that the tests move by
// hand, so cache ages are exact and nothing sleeps for minutes. The engine side is a scripted
// FakeEngine, a channel whose receiver is gone, or the real engine loop on its own thread. The
// resolver takes over the sending end of the channel, so inner scopes end it before a test reads
// what the engine saw or joins the thread.
TEST(PacCacheKey, CarriesSchemeHostAndPortOnly) {
  struct Case {
    std::string url;
    std::optional<std::string> key;
    std::string host;
  };
  // A port is dropped only when it is the default of its own scheme: 443 goes from https but stays
  // on http. Brackets around an IPv6 address stay in the key and are absent from the host.
  const std::vector<Case> cases = {
      {"https://Portal.EXAMPLE/a/b?c=d", "https://portal.example/", "portal.example"},
      {"http://[FE80::1]:8080/x", "http://[fe80::1]:8080/", "fe80::1"},
      {"https://h.example:443/", "https://h.example/", "h.example"},
      {"https://h.example:8443/", "https://h.example:8443/", "h.example"},
      {"HTTP://user:pw@h.example:80/p#f", "http://h.example/", "h.example"},
      {"http://h.example:443/", "http://h.example:443/", "h.example"},
      {"FTP://h.example:21/f", "ftp://h.example/", "h.example"},
      {"WSS://H.example:443/s", "wss://h.example/", "h.example"},
      {"http://h.example:/x", "http://h.example/", "h.example"},
      {"http://[::1]:65535/", "http://[::1]:65535/", "::1"},
      {"https://10.0.0.1:80/", "https://10.0.0.1:80/", "10.0.0.1"},
      {"https://a-very-long-host-name.example.internal:8443/", "https://a-very-long-host-name.example.internal:8443/",
       "a-very-long-host-name.example.internal"},
      {"file:///etc/passwd", std::nullopt, ""},
      {"not a url", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto key = pac_cache_key(c.url);
    // ASSERT leaves the test on a mismatch, so both optionals hold a value when they are
    // dereferenced below.
    ASSERT_EQ(key.has_value(), c.key.has_value()) << c.url;
    if (!key) continue;
    EXPECT_EQ(key->key, *c.key) << c.url;
    EXPECT_EQ(key->host, c.host) << c.url;
  }
}

using FakeEngine = testing::FakePacEngine;

TEST(PacResolver, SharesOneEngineCallPerOriginFor300Seconds) {
  core::ManualClock clock;
  // An empty PacAnswer is a real answer meaning direct; an empty outer optional, as in the silent
  // test, means no answer at all.
  FakeEngine engine([](const PacQuery& q) -> std::optional<PacAnswer> {
    if (q.host == "direct.example") return PacAnswer{};
    return PacAnswer("http://proxy.example:3128");
  });
  {
    PacResolver resolver("http://pac.example/proxy.pac", engine.take_sender(), clock);
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://a.example/one?x=1"), "http://proxy.example:3128");
    // Upper case and the explicit :443 reduce to the key already cached, so the count stays at 1.
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://A.example:443/two#f"), "http://proxy.example:3128");
    EXPECT_EQ(resolver.query_count(), 1u);
    pac_proxy_for_url(resolver, "https://a.example:8443/");
    EXPECT_EQ(resolver.query_count(), 2u);

    // A direct answer is cached like a proxy: two calls raise the count only from 2 to 3.
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://direct.example/"), std::nullopt);
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://direct.example/again"), std::nullopt);
    EXPECT_EQ(resolver.query_count(), 3u);

    // The a.example entry is now 299.9 s old and still served; 100 ms more makes it exactly 300 s,
    // which already counts as expired.
    clock.advance(299900ms);
    pac_proxy_for_url(resolver, "https://a.example/");
    EXPECT_EQ(resolver.query_count(), 3u);
    clock.advance(100ms);
    pac_proxy_for_url(resolver, "https://a.example/");
    EXPECT_EQ(resolver.query_count(), 4u);

    EXPECT_EQ(pac_proxy_for_url(resolver, "mailto:someone@example.com"), std::nullopt);
    EXPECT_EQ(resolver.query_count(), 4u);
    pac_proxy_for_url(resolver, "http://[FE80::1]:8080/x");
  }
  const auto seen = engine.seen();
  ASSERT_EQ(seen.size(), 5u);
  // The engine is handed the cache key, not the requested URL: /one?x=1 never reaches it.
  EXPECT_EQ(seen[0].url, "https://a.example/");
  EXPECT_EQ(seen[4].url, "http://[fe80::1]:8080/");
  EXPECT_EQ(seen[4].host, "fe80::1");
}

TEST(PacResolver, SilentEngineMeansDirectAndNothingCached) {
  core::ManualClock clock;
  FakeEngine engine([](const PacQuery&) -> std::optional<PacAnswer> { return std::nullopt; });
  testing::LogCapture log;
  {
    PacResolver resolver("http://pac/", engine.take_sender(), clock, 20ms);
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://slow.example/a"), std::nullopt);
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://slow.example/b"), std::nullopt);
    // Both URLs share one key, yet two queries were sent: a missing answer is not remembered, so
    // the next request asks again.
    EXPECT_EQ(resolver.query_count(), 2u);
  }
  // The line names the key without the path /a, and its text must match exactly.
  EXPECT_TRUE(log.contains("INFO varnisk::net: PAC yanıt vermedi (https://slow.example/); doğrudan bağlanılıyor"))
      << log.text();
}

TEST(PacResolver, EngineGoneAnswersDirectAtOnceWithoutALogLine) {
  core::ManualClock clock;
  auto ends = make_pac_channel();
  { auto receiver = std::move(ends.receiver); }
  testing::LogCapture log;
  // The receiver was destroyed above, so the query cannot be handed over; such an attempt is not
  // counted and, unlike a timeout, not logged.
  PacResolver resolver("http://pac/", std::move(ends.sender), clock);
  EXPECT_EQ(pac_proxy_for_url(resolver, "https://a.example/"), std::nullopt);
  EXPECT_EQ(resolver.query_count(), 0u);
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(PacResolver, A513thFreshAnswerEmptiesTheCache) {
  core::ManualClock clock;
  FakeEngine engine([](const PacQuery&) -> std::optional<PacAnswer> { return PacAnswer{}; });
  {
    PacResolver resolver("http://pac/", engine.take_sender(), clock);
    // The clock stands still, so all 512 entries stay fresh and pruning by age could free nothing.
    for (int i = 0; i < 512; ++i) pac_proxy_for_url(resolver, "https://h" + std::to_string(i) + ".example/");
    pac_proxy_for_url(resolver, "https://h0.example/");
    EXPECT_EQ(resolver.query_count(), 512u);
    pac_proxy_for_url(resolver, "https://new.example/");  // full of fresh entries: emptied first
    pac_proxy_for_url(resolver, "https://new.example/");
    EXPECT_EQ(resolver.query_count(), 513u);
    // h0 was a hit before the cache was emptied; now it costs query 514.
    pac_proxy_for_url(resolver, "https://h0.example/");
    EXPECT_EQ(resolver.query_count(), 514u);
  }
}

TEST(PacResolver, StaleEntriesArePrunedBeforeFreshOnes) {
  core::ManualClock clock;
  FakeEngine engine([](const PacQuery&) -> std::optional<PacAnswer> { return PacAnswer{}; });
  {
    PacResolver resolver("http://pac/", engine.take_sender(), clock);
    for (int i = 0; i < 500; ++i) pac_proxy_for_url(resolver, "https://old" + std::to_string(i) + ".example/");
    // Exactly 300 s makes the 500 old entries stale, while the 12 added next are fresh and bring
    // the total to 512.
    clock.advance(300s);
    for (int i = 0; i < 12; ++i) pac_proxy_for_url(resolver, "https://new" + std::to_string(i) + ".example/");
    pac_proxy_for_url(resolver, "https://last.example/");  // 512 entries: the 500 stale ones go
    const auto before = resolver.query_count();
    pac_proxy_for_url(resolver, "https://new3.example/");
    // Had the whole cache been emptied, new3 would have needed another query.
    EXPECT_EQ(resolver.query_count(), before);
  }
}

TEST(PacResolver, WorksWithTheEngineThroughAReload) {
  core::ManualClock clock;
  auto ends = make_pac_channel();
  int loads = 0;
  // Each load returns a script naming its own number, so the proxy name shows which load answered.
  // The counter is captured by reference and must outlive the engine thread.
  PacLoader loader = [&loads]() -> Result<std::string> {
    ++loads;
    return "function FindProxyForURL(u, h) { return 'PROXY v" + std::to_string(loads) + ".example:1'; }";
  };
  PacEngineOptions options;
  // Engine and resolver share one clock, so a single advance is seen by both.
  options.clock = &clock;
  std::thread thread(run_pac_engine, std::move(ends.receiver), loader, options);
  {
    PacResolver resolver("http://pac/", std::move(ends.sender), clock, 10s);
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://a.example/"), "http://v1.example:1");
    clock.advance(1800s);
    // The loop reloads once it next looks at the clock: before or after the query that wakes it.
    const auto woken = pac_proxy_for_url(resolver, "https://b.example/");
    EXPECT_TRUE(woken == "http://v1.example:1" || woken == "http://v2.example:1") << woken.value_or("-");
    // Each call uses a new host, because a repeated one could be answered from the cache and hide
    // the reload.
    EXPECT_EQ(pac_proxy_for_url(resolver, "https://c.example/"), "http://v2.example:1");
  }
  // The engine loop ends once the sender is gone, so joining before the resolver's scope closes
  // would hang.
  thread.join();
}

}  // namespace
}  // namespace varnisk::pac
