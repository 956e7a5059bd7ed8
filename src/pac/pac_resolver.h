#pragma once
// The one door to the PAC thread: turns a request URL into a key of scheme,
// host and port, asks the engine with a bounded wait, and keeps answers for
// 300 seconds so the engine is asked about once per origin in that time.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.h"
#include "pac/pac_channel.h"

namespace varnisk::pac {

struct PacCacheEntry {
  PacAnswer answer;
  std::chrono::steady_clock::time_point stored_at;
};

// What a request URL becomes before the engine sees it.
struct PacCacheKey {
  std::string key;   // "{scheme}://{host}{:port}/"
  std::string host;  // lower case, without brackets
};
// None for a URL that has no host (or does not parse).
std::optional<PacCacheKey> pac_cache_key(std::string_view url);

inline constexpr std::chrono::seconds kPacCacheTtl{300};
inline constexpr std::chrono::seconds kPacAnswerWait{3};
inline constexpr std::size_t kPacCacheLimit = 512;

class PacResolver {
 public:
  PacResolver(std::string location, std::unique_ptr<PacQuerySender> sender,
              const core::Clock& clock = core::system_clock(),
              std::chrono::steady_clock::duration answer_wait = kPacAnswerWait);

  const std::string& location() const { return location_; }
  // How many queries reached the engine's channel (cache misses that were sent).
  std::uint64_t query_count() const { return query_count_.load(); }

 private:
  friend PacAnswer pac_proxy_for_url(PacResolver& resolver, std::string_view url);
  std::optional<PacAnswer> cached(const std::string& key);
  void store(const std::string& key, const PacAnswer& answer);

  std::string location_;
  std::mutex sender_mutex_;
  std::unique_ptr<PacQuerySender> query_sender_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, PacCacheEntry> answer_cache_;
  std::atomic<std::uint64_t> query_count_{0};
  const core::Clock& clock_;
  std::chrono::steady_clock::duration answer_wait_;
};

// The proxy for one request URL, none for a direct connection. Any thread; blocks at most the answer wait.
PacAnswer pac_proxy_for_url(PacResolver& resolver, std::string_view url);

}  // namespace varnisk::pac
