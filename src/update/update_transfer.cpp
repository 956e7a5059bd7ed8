#include "update/update_transfer.h"

#include "core/url.h"

namespace varnisk::update {
namespace {

using state::UpdateFailure;
using Steady = std::chrono::steady_clock;

// The request's limits on the injected clock, and the program's stop.
class TransferWatch {
 public:
  TransferWatch(const core::Clock& clock, const TransferRequest& request)
      : clock_(clock),
        request_(request),
        last_activity_(clock.steady_now()),
        deadline_(last_activity_ + request.limits.total) {}

  // False, with the reason kept, once the transfer has to end.
  bool keep_going(std::uint64_t received) {
    if (request_.stop && request_.stop->load()) return end(UpdateFailure::Other, "program kapanıyor");
    const auto now = clock_.steady_now();
    if (received != seen_) {
      seen_ = received;
      last_activity_ = now;
    }
    if (now >= deadline_) return end(UpdateFailure::Network, "zaman aşımı: istek süresini aştı");
    if (now - last_activity_ >= request_.limits.idle)
      return end(UpdateFailure::Network, "zaman aşımı: sunucu yanıt vermiyor");
    return true;
  }

  // The body of a 2xx answer, capped, handed to the request's sink.
  bool take(std::string_view piece) {
    taken_ += piece.size();
    if (taken_ > request_.limits.max_body)
      return end(UpdateFailure::Server, "yanıt " + std::to_string(request_.limits.max_body) + " baytı aşıyor");
    if (!request_.on_body) return true;
    auto accepted = request_.on_body(piece);
    if (!accepted) stopped_ = accepted.error();
    return accepted.ok();
  }

  const std::optional<UpdateError>& stopped() const { return stopped_; }

 private:
  bool end(UpdateFailure reason, std::string message) {
    stopped_ = UpdateError{reason, std::move(message)};
    return false;
  }

  const core::Clock& clock_;
  const TransferRequest& request_;
  Steady::time_point last_activity_;
  Steady::time_point deadline_;
  std::uint64_t seen_ = 0;
  std::uint64_t taken_ = 0;
  std::optional<UpdateError> stopped_;  // why the transfer was ended here
};

bool is_redirect_status(long status) { return status >= 300 && status <= 399; }

// Under the policy that keeps updates on the server: an address of another origin is not asked.
UpdateStatusResult stays_on_origin(const std::string& allowed, const std::string& url) {
  if (core::is_same_origin(allowed, url)) return {};
  const auto origin = core::origin_of(url);
  return update_fail(UpdateFailure::Network, "güncelleme adresi Hub dışı kökende (" +
                                                 (origin ? core::origin_text(*origin) : std::string("?")) +
                                                 "); istenmedi");
}

UpdateResult<net::HttpResponse> send_once(const net::HttpClient& client, TransferWatch& watch,
                                          const TransferRequest& request, const std::string& url, long redirects) {
  net::HttpRequest http;
  http.url = url;
  // The update check's own proxy choice replaces the client's; none is a direct connection.
  http.proxy = request.proxy.value_or("");
  http.max_https_redirects = redirects;
  http.deadline = std::chrono::milliseconds(0);  // the limits live in the watch, on the injected clock
  http.on_progress = [&watch](std::uint64_t received) { return watch.keep_going(received); };
  http.on_body = [&watch](std::string_view piece) { return watch.take(piece); };
  if (request.on_length) {
    http.on_length = [&request](std::optional<std::uint64_t> length) {
      request.on_length(length);
      return true;
    };
  }
  auto response = client.send(http);
  if (watch.stopped()) return Unexpected<UpdateError>{*watch.stopped()};
  if (!response) return update_fail(UpdateFailure::Network, response.error());
  return std::move(*response);
}

}  // namespace

UpdateResult<long> fetch(const net::HttpClient& client, const core::Clock& clock, const TransferRequest& request) {
  TransferWatch watch(clock, request);
  if (!request.only_origin_of) {
    auto response = send_once(client, watch, request, request.url, kMaxUpdateRedirects);
    if (!response) return Unexpected<UpdateError>{response.error()};
    return response->status;
  }
  // Redirects are followed here, one at a time, so each address is checked before it is asked.
  std::string url = request.url;
  for (long redirects = 0;; ++redirects) {
    if (auto allowed = stays_on_origin(*request.only_origin_of, url); !allowed)
      return Unexpected<UpdateError>{allowed.error()};
    auto response = send_once(client, watch, request, url, 0);
    if (!response) return Unexpected<UpdateError>{response.error()};
    if (!is_redirect_status(response->status) || !response->redirect_url) return response->status;
    if (redirects == kMaxUpdateRedirects) return update_fail(UpdateFailure::Network, "çok fazla yönlendirme");
    url = std::move(*response->redirect_url);
  }
}

}  // namespace varnisk::update
