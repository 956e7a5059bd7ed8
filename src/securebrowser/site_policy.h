#pragma once
// The per-site policy of the secure-browser windows as pure rules: the
// navigation verdict, the decision cache and its keys, the reading of the
// server's answer, and the information page's address.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::securebrowser {

inline constexpr std::chrono::seconds kDecisionLifetime{60};
inline constexpr std::size_t kDecisionCacheLimit = 1024;
inline constexpr std::size_t kBlockReasonLength = 40;
inline constexpr std::string_view kSbInfoPath = "/sb.html";

// What the cache or the server said of a host.
struct SiteDecision {
  enum class Kind { Undecided, Allowed, Blocked };
  Kind kind = Kind::Undecided;
  std::string reason;  // Blocked only
  bool operator==(const SiteDecision&) const = default;
};

// "g:{host}" for gateway windows, "p:{host}" for plain ones.
std::string sb_decision_key(bool gateway, std::string_view host);

// The decisions of the last minute, by key. Guards itself; each call holds the
// lock for one lookup or one store.
class DecisionCache {
 public:
  SiteDecision lookup(const std::string& key, std::chrono::steady_clock::time_point now) const;
  // An empty reason stores "allowed".
  void store(const std::string& key, std::optional<std::string> block_reason,
             std::chrono::steady_clock::time_point now);
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::optional<std::string> block_reason;
    std::chrono::steady_clock::time_point stored_at;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The server's answer to a check: {"action": text, "reason": optional text}.
struct PolicyAnswer {
  std::string action;
  std::string reason;
};
Result<PolicyAnswer> read_policy_answer(std::string_view body);
// Allowed, or blocked with its reason (cut to 40 characters, "policy" when empty,
// "gateway_required" for a gateway-only site in a plain window).
SiteDecision decide_site(const PolicyAnswer& answer, bool gateway);

// What a navigation of a secure-browser window may do before it starts.
enum class NavigationVerdict {
  Allow,   // starts now
  Refuse,  // never starts
  Check,   // the server is asked first; the navigation waits for the answer
};
struct NavigationContext {
  std::optional<std::string> server;  // the effective server address
  bool gateway = false;
};
// `cached` is the decision of the URL's host for this window kind.
NavigationVerdict sb_navigation_verdict(std::string_view url, const NavigationContext& context,
                                        const SiteDecision& cached);

// The local information page with "state", "host" and "reason", form-encoded.
std::string blocked_page_url(std::string_view state, std::string_view host, std::string_view reason);
bool is_sb_info_page(std::string_view url);
// True when one of the URL's query pairs is state=locked.
bool is_locked_info_page(std::string_view url);

}  // namespace varnisk::securebrowser
