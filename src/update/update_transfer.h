#pragma once
// The updater's GET requests: the manifest and the package. They go through an
// account-independent `net::HttpClient` (user agent, extra roots, connect limit) with
// the proxy the update check chose, follow at most 5 redirects (https only; under the
// policy that keeps updates on the server, only within the server's origin), and
// end at a total deadline and an idle limit measured on the injected clock (checked
// through the request's progress callback), so a stalled server can never leave a
// check or a download running for ever.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "net/http_client.h"
#include "update/update_error.h"

namespace varnisk::update {

struct TransferLimits {
  std::chrono::steady_clock::duration total = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idle = std::chrono::seconds(30);  // no byte for this long
  std::uint64_t max_body = 1 << 20;  // a longer 2xx answer is a server failure
};

struct TransferRequest {
  std::string url;
  std::optional<std::string> proxy;  // none: a direct connection
  TransferLimits limits;
  // Once, before the first piece of a 2xx answer's body: the length the server announced.
  std::function<void(std::optional<std::uint64_t> length)> on_length;
  // The 2xx answer's body piece by piece; an error stops the transfer with that error.
  std::function<UpdateStatusResult(std::string_view piece)> on_body;
  // Set when the program ends: the transfer stops within about a second.
  const std::atomic<bool>* stop = nullptr;
  // When set, the only origin (scheme, host, port) the request and each of its redirects may
  // reach: every address is checked before it is asked, and another origin ends the transfer.
  std::optional<std::string> only_origin_of;
};

inline constexpr long kMaxUpdateRedirects = 5;

// The final answer's status once its body has been handed over in full. Transport
// failures (connection, TLS, redirects, deadlines, a broken body) and an address off
// `only_origin_of` are network failures; a body over the limit is a server failure; a
// sink error is returned as is.
UpdateResult<long> fetch(const net::HttpClient& client, const core::Clock& clock, const TransferRequest& request);

}  // namespace varnisk::update
