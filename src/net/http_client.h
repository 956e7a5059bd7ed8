#pragma once
// The HTTP clients of the account session, on libcurl: user agent, time
// limits, no redirects, the policy's fixed proxy or the PAC answer per
// request, and extra roots on top of the system store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "net/net_config.h"
#include "net/trust_roots.h"

typedef void CURL;

namespace varnisk::net {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown in diagnostics (bearer tokens)
};

// Answers kept in memory (every API answer, every error body) stop here; larger ones fail.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// A content transfer (a download to disk, an upload's body) is not held to the fixed total limit
// of API requests: it ends when no byte has moved for `HttpLimits::transfer_idle`, when
// `cancelled` answers true, or past `transfer_total_limit` of its size. Both limits are measured
// on `clock`, and time spent inside the request's own callbacks (a bandwidth pause in `on_body`
// or `body_source`) counts towards neither.
struct TransferBounds {
  std::uint64_t bytes = 0;  // what the transfer carries: sizes its total limit
  const core::Clock* clock = nullptr;  // none: the system's
  std::function<bool()> cancelled;     // asked about once a second; empty: never
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // When set, a 2xx answer's body arrives here piece by piece instead of in the response (an error
  // answer's body is still kept in the response); false stops the transfer. Such a streamed body
  // is not capped (downloads go to disk); a long one is a content transfer (`transfer`).
  std::function<bool(std::string_view)> on_body;
  // With `on_body`: once, before the first piece of a 2xx answer's body (or at the end of an empty
  // one), the length the server announced (none: it announced none); false stops the transfer
  // before any of the body is handed over.
  std::function<bool(std::optional<std::uint64_t> length)> on_length;
  // When set, the request body is read from here instead of `body`, in pieces: the source fills at
  // most `size` bytes and returns how many (0 at the end), or none to fail the transfer.
  // `body_size` is announced as the body's length.
  std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> body_source;
  std::uint64_t body_size = 0;
  // The longest body kept in the response; a 2xx answer past it fails with kAnswerTooLarge, an
  // error answer past it keeps its status with a body that counts as unread.
  std::size_t max_body_bytes = kMaxAnswerBytes;
  // The whole request, from the connect to the last byte; unset: the client's limit, zero: none.
  std::optional<std::chrono::milliseconds> deadline;
  // Set for a content transfer: bounded as `TransferBounds` says instead of by `deadline`.
  std::optional<TransferBounds> transfer;
  // When set: the bytes of answer bodies received so far, before each piece is handed on and about
  // once a second while nothing arrives; false stops the transfer, which then fails. Deadlines on
  // the caller's own clock and its stop signal are checked here.
  std::function<bool(std::uint64_t received)> on_progress;
  // Replaces the client's proxy choice: a proxy URL, or "" for a direct connection.
  std::optional<std::string> proxy;
  // Redirects followed, each only to an https address; one that cannot be followed (too many,
  // to another scheme) fails the request. Zero: a redirect is the answer.
  long max_https_redirects = 0;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // False when the connection failed while an error answer's body was still coming.
  bool body_complete = true;
  // Where a redirect answer that was not followed points, resolved against the request's URL
  // as libcurl would have followed it.
  std::optional<std::string> redirect_url;
  // The last value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

// Time limits; the defaults are the program's, tests shorten them.
struct HttpLimits {
  long connect_ms = 15000;
  long read_idle_s = 120;  // no byte for this long fails the request
  // The whole request: a server that drips bytes can hold a request no longer than this.
  std::chrono::milliseconds total{30000};
  // Content transfers: no byte moved for this long ends one; its total limit is `total` plus one
  // second for every `transfer_floor_rate` bytes it carries (the slowest bandwidth limit one can set).
  std::chrono::milliseconds transfer_idle{60000};
  std::uint64_t transfer_floor_rate = 1024;
};

// The total limit of a content transfer of `bytes`.
std::chrono::milliseconds transfer_total_limit(const HttpLimits& limits, std::uint64_t bytes);

// The failure of a 2xx answer whose body passed `max_body_bytes`.
std::string answer_too_large_text(std::size_t limit);

// How one request reaches its server.
struct ProxyChoice {
  enum class Kind { System, Direct, Proxy } kind = Kind::System;
  std::string url;  // for Proxy
};

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;
    bool http1_only = false;
    std::optional<std::string> fixed_proxy;  // a usable proxy URL
    std::optional<std::string> no_proxy;
    std::shared_ptr<pac::PacResolver> pac;
    // The desktop's manual proxy, where the system's settings apply and the environment names none.
    std::optional<SystemProxy> system_proxy;
    std::shared_ptr<const ExtraRoots> roots;
    HttpLimits limits;
  };

  explicit HttpClient(Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends and reads the whole answer. A transport failure is the HTTP client's description of it.
  // Only GET and HEAD may go out on a kept-alive connection: libcurl sends a request again on a
  // fresh connection when a reused one dies before the answer, and any other request could then
  // be carried out twice (a tus PATCH at a stale offset, a creation that then finds its own name
  // taken), so those always open a connection of their own.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // Where a request to `url` goes: the fixed proxy, the PAC answer, the desktop's manual proxy,
  // direct, or the HTTP client's own lookup of the environment.
  ProxyChoice proxy_for(std::string_view url) const;
  // Applies this client's settings (and the proxy for `url`) to a handle the caller drives itself,
  // for the WebSocket upgrade of the stream client.
  void configure(CURL* easy, std::string_view url) const;
  const Settings& settings() const { return settings_; }

 private:
  // `configure` with the request's own proxy, when it brings one.
  void configure(CURL* easy, std::string_view url, const std::optional<std::string>& proxy) const;
  struct Pool;
  Settings settings_;
  std::unique_ptr<Pool> pool_;
};

using HttpClientHandle = std::shared_ptr<const HttpClient>;

// The account session's client; with extra roots first, then without them after a warning.
Result<HttpClientHandle> build_http_client(const NetConfig& net, bool http1_only, HttpLimits limits = {});
Result<HttpClientHandle> build_proxy_client(const NetConfig& net, bool http1_only, bool with_extra_roots,
                                            HttpLimits limits = {});

// True when a header name or value could not travel as one header line.
bool breaks_header_line(std::string_view text);

}  // namespace varnisk::net
