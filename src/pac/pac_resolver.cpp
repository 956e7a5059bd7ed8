/*
 * Answers which proxy a URL should use, from a cache when it can and from the PAC engine
 * otherwise. pac_proxy_for_url reduces the URL to its origin, looks that up, and on a miss sends a
 * query with a shared reply slot and waits on the slot for a limited time. No host, no sender, a
 * failed send and a timeout all come out as a direct connection. Sender and cache have a mutex
 * each, and neither is held during the wait.
 */
#include "pac/pac_resolver.h"

#include <boost/url/parse.hpp>

#include "core/log.h"
#include "core/text.h"

namespace varnisk::pac {
namespace {

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

bool is_default_port(std::string_view scheme, std::uint16_t port) {
  return (port == 80 && (scheme == "http" || scheme == "ws")) || (port == 443 && (scheme == "https" || scheme == "wss")) ||
         (port == 21 && scheme == "ftp");
}

std::int64_t whole_seconds(std::chrono::steady_clock::duration age) {
  return std::chrono::duration_cast<std::chrono::seconds>(age).count();
}

}  // namespace

// Built in place: every request asks for its key, most of them only to find a cached answer.
std::optional<PacCacheKey> pac_cache_key(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const auto encoded_host = parsed->encoded_host_address();
  if (encoded_host.empty()) return std::nullopt;
  PacCacheKey out;
  out.host = strip_brackets(std::string_view(encoded_host.data(), encoded_host.size()));
  for (auto& c : out.host) c = core::ascii_lower(c);
  const auto scheme = parsed->scheme();
  // The brackets were stripped from the host, so a colon left in it marks an IPv6 address, which
  // needs them back in the key to stay apart from the port.
  const bool bracketed = out.host.find(':') != std::string::npos;
  out.key.reserve(scheme.size() + out.host.size() + 16);
  for (char c : scheme) out.key += core::ascii_lower(c);
  const std::string_view lower_scheme(out.key.data(), scheme.size());
  const bool default_port =
      !parsed->has_port() || parsed->port().empty() || is_default_port(lower_scheme, parsed->port_number());
  const auto port = default_port ? std::string() : ":" + std::to_string(parsed->port_number());
  out.key += "://";
  if (bracketed) out.key += '[';
  out.key += out.host;
  if (bracketed) out.key += ']';
  out.key += port;
  out.key += '/';
  return out;
}

PacResolver::PacResolver(std::string location, std::unique_ptr<PacQuerySender> sender, const core::Clock& clock,
                         std::chrono::steady_clock::duration answer_wait)
    : location_(std::move(location)), query_sender_(std::move(sender)), clock_(clock), answer_wait_(answer_wait) {}

std::optional<PacAnswer> PacResolver::cached(const std::string& key) {
  std::lock_guard lock(cache_mutex_);
  auto found = answer_cache_.find(key);
  if (found == answer_cache_.end()) return std::nullopt;
  // Age is cut to whole seconds, so an answer 299.9 seconds old is still served and one of 300 is
  // not. The stale entry stays until a store replaces or sweeps it.
  if (whole_seconds(clock_.steady_now() - found->second.stored_at) >= kPacCacheTtl.count()) return std::nullopt;
  return found->second.answer;
}

void PacResolver::store(const std::string& key, const PacAnswer& answer) {
  std::lock_guard lock(cache_mutex_);
  const auto now = clock_.steady_now();
  if (answer_cache_.size() >= kPacCacheLimit) {
    std::erase_if(answer_cache_, [&](const auto& entry) {
      return whole_seconds(now - entry.second.stored_at) >= kPacCacheTtl.count();
    });
    // If all 512 entries are still fresh the sweep frees nothing, so the whole cache goes to keep
    // its size bounded.
    if (answer_cache_.size() >= kPacCacheLimit) answer_cache_.clear();
  }
  answer_cache_[key] = PacCacheEntry{answer, now};
}

PacAnswer pac_proxy_for_url(PacResolver& resolver, std::string_view url) {
  auto key = pac_cache_key(url);
  if (!key) return std::nullopt;
  if (auto hit = resolver.cached(key->key)) return std::move(*hit);

  auto reply = std::make_shared<ReplySlot>();
  {
    // The lock covers the send alone; held through the wait, it would make other threads queue
    // behind one slow answer.
    std::lock_guard lock(resolver.sender_mutex_);
    if (!resolver.query_sender_ || !resolver.query_sender_->send(PacQuery{reply, key->key, key->host}))
      return std::nullopt;
  }
  resolver.query_count_.fetch_add(1);
  auto answer = reply->wait_for(resolver.answer_wait_);
  if (!answer) {
    core::log_info("varnisk::net", "PAC yanıt vermedi (" + key->key + "); doğrudan bağlanılıyor");
    return std::nullopt;
  }
  // Only real replies are kept, including one that says direct. A timeout returned above without
  // storing, so the next request asks again.
  resolver.store(key->key, *answer);
  return *answer;
}

}  // namespace varnisk::pac
