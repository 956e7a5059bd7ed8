/*
 * Decides whether a secure-browser window may go to a URL. `sb_navigation_verdict` weighs the URL
 * against fixed rules first and the host's cached decision last; with no decision it answers
 * Check, and the server's reply then passes through `read_policy_answer` and `decide_site`.
 * `DecisionCache` is the only state here and locks itself; callers pass in the time.
 */
#include "securebrowser/site_policy.h"

#include <boost/url/parse.hpp>

#include "core/text.h"
#include "core/json.h"
#include "core/url.h"
#include "securebrowser/gateway_auth.h"

namespace varnisk::securebrowser {
namespace {

// Counts code points, not bytes: 40 characters may take up to 160 bytes of UTF-8.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

bool expired(std::chrono::steady_clock::time_point stored_at, std::chrono::steady_clock::time_point now) {
  // The cast drops fractions of a second: an age of 59.9 s counts as 59 and is still fresh, while
  // exactly 60 s is expired.
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored_at) >= kDecisionLifetime;
}

}  // namespace

std::string sb_decision_key(bool gateway, std::string_view host) {
  return std::string(gateway ? "g:" : "p:") + std::string(host);
}

SiteDecision DecisionCache::lookup(const std::string& key, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // A missing and an expired entry both come back as Undecided. The expired one stays in the map
  // until `store` overwrites or purges it, or `clear` runs.
  if (it == entries_.end() || expired(it->second.stored_at, now)) return {};
  if (!it->second.block_reason) return {SiteDecision::Kind::Allowed, {}};
  return {SiteDecision::Kind::Blocked, *it->second.block_reason};
}

void DecisionCache::store(const std::string& key, std::optional<std::string> block_reason,
                          std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Keeps the map at 1024 entries or fewer. Expired entries go first; if all are still fresh, the
  // whole map is dropped, which costs only new checks. The test also runs when `key` is already
  // present.
  if (entries_.size() >= kDecisionCacheLimit) {
    std::erase_if(entries_, [&](const auto& entry) { return expired(entry.second.stored_at, now); });
    if (entries_.size() >= kDecisionCacheLimit) entries_.clear();
  }
  entries_[key] = Entry{std::move(block_reason), now};
}

void DecisionCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t DecisionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<PolicyAnswer> read_policy_answer(std::string_view body) {
  auto json = core::parse_strict_json(body);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("invalid type: expected struct Decision");
  PolicyAnswer answer;
  auto action = json->find("action");
  if (action == json->end()) return fail("missing field `action`");
  if (!action->is_string()) return fail("invalid type: expected a string for `action`");
  answer.action = action->get<std::string>();
  // A missing and a null reason both leave it empty, which `decide_site` turns into "policy" when
  // it blocks.
  if (auto reason = json->find("reason"); reason != json->end() && !reason->is_null()) {
    if (!reason->is_string()) return fail("invalid type: expected a string for `reason`");
    answer.reason = reason->get<std::string>();
  }
  return answer;
}

SiteDecision decide_site(const PolicyAnswer& answer, bool gateway) {
  // The match is exact and everything unknown blocks, so "Allow" or an empty action ends in the
  // Blocked returns below.
  if (answer.action == "allow") return {SiteDecision::Kind::Allowed, {}};
  if (answer.action == "gateway") {
    if (gateway) return {SiteDecision::Kind::Allowed, {}};
    return {SiteDecision::Kind::Blocked, "gateway_required"};
  }
  if (answer.reason.empty()) return {SiteDecision::Kind::Blocked, "policy"};
  return {SiteDecision::Kind::Blocked, first_characters(answer.reason, kBlockReasonLength)};
}

NavigationVerdict sb_navigation_verdict(std::string_view url, const NavigationContext& context,
                                        const SiteDecision& cached) {
  // Internal URLs are settled here whatever their scheme, so the cache can't open another internal
  // page.
  if (core::is_internal_url(url)) return is_sb_info_page(url) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return NavigationVerdict::Refuse;
  std::string scheme(parsed->scheme());
  // Schemes ignore case but the parser keeps them as written: "HTTPS" becomes "https".
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationVerdict::Allow;
  if (scheme != "http" && scheme != "https") return NavigationVerdict::Refuse;
  // Comes before the cached decision, so even an Allowed host can't open the server's own origin.
  if (context.server && core::is_same_origin(*context.server, url)) return NavigationVerdict::Refuse;
  if (!normalize_host(url)) return NavigationVerdict::Refuse;
  switch (cached.kind) {
    case SiteDecision::Kind::Allowed: return NavigationVerdict::Allow;
    case SiteDecision::Kind::Blocked: return NavigationVerdict::Refuse;
    case SiteDecision::Kind::Undecided: break;
  }
  return NavigationVerdict::Check;
}

std::string blocked_page_url(std::string_view state, std::string_view host, std::string_view reason) {
  // Encoding keeps a reason such as "a&state=locked" one value; raw, it would add a pair that
  // `is_locked_info_page` accepts.
  return core::local_page_url(std::string(kSbInfoPath)) + "?state=" + core::form_encode(state) + "&host=" +
         core::form_encode(host) + "&reason=" + core::form_encode(reason);
}

bool is_sb_info_page(std::string_view url) {
  if (!core::is_internal_url(url)) return false;
  auto parsed = boost::urls::parse_uri(url);
  return parsed && parsed->encoded_path() == kSbInfoPath;
}

bool is_locked_info_page(std::string_view url) {
  if (!is_sb_info_page(url)) return false;
  // The same text already parsed in `is_sb_info_page`, so the result is used without a test.
  auto parsed = boost::urls::parse_uri(url);
  for (const auto& param : parsed->params()) {
    if (param.key == "state" && param.has_value && param.value == "locked") return true;
  }
  return false;
}

}  // namespace varnisk::securebrowser
