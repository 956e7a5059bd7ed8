#include "update/update_transfer.h"

#include <curl/curl.h>

#include <memory>

namespace varnisk::update {
namespace {

using state::UpdateFailure;
using Steady = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct Transfer {
  CURL* easy = nullptr;
  const core::Clock* clock = nullptr;
  const TransferRequest* request = nullptr;
  Steady::time_point deadline;
  Steady::time_point last_activity;
  std::uint64_t received = 0;
  bool length_reported = false;
  std::optional<UpdateError> stopped;  // why a callback ended the transfer
};

std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
}

long response_code(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  t->last_activity = t->clock->steady_now();
  const long status = response_code(t->easy);
  if (status < 200 || status > 299) return piece.size();  // error and redirect bodies are not read
  if (!t->length_reported) {
    t->length_reported = true;
    if (t->request->on_length) t->request->on_length(announced_length(t->easy));
  }
  t->received += piece.size();
  if (t->received > t->request->limits.max_body) {
    t->stopped = UpdateError{UpdateFailure::Server, "yanıt " + std::to_string(t->request->limits.max_body) +
                                                        " baytı aşıyor"};
    return 0;
  }
  if (t->request->on_body) {
    if (auto taken = t->request->on_body(piece); !taken) {
      t->stopped = taken.error();
      return 0;
    }
  }
  return piece.size();
}

// Called about once a second even while nothing arrives: the deadlines live here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop && t->request->stop->load()) {
    t->stopped = UpdateError{UpdateFailure::Other, "program kapanıyor"};
    return 1;
  }
  const auto now = t->clock->steady_now();
  if (now >= t->deadline) {
    t->stopped = UpdateError{UpdateFailure::Network, "zaman aşımı: istek süresini aştı"};
    return 1;
  }
  if (now - t->last_activity >= t->request->limits.idle) {
    t->stopped = UpdateError{UpdateFailure::Network, "zaman aşımı: sunucu yanıt vermiyor"};
    return 1;
  }
  return 0;
}

}  // namespace

UpdateResult<long> fetch(const net::HttpClient& client, const core::Clock& clock, const TransferRequest& request) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return update_fail(UpdateFailure::Network, "HTTP isteği kurulamadı");
  client.configure(easy.get(), request.url);
  // The update check's own proxy choice replaces the client's; "" means direct, and
  // the environment's proxy variables stay out either way.
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.clock = &clock;
  transfer.request = &request;
  transfer.last_activity = clock.steady_now();
  transfer.deadline = transfer.last_activity + request.limits.total;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(easy.get());
  if (transfer.stopped) return Unexpected<UpdateError>{*transfer.stopped};
  if (code != CURLE_OK)
    return update_fail(UpdateFailure::Network, error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code));
  const long status = response_code(easy.get());
  if (status >= 200 && status <= 299 && !transfer.length_reported && request.on_length)
    request.on_length(announced_length(easy.get()));
  return status;
}

}  // namespace varnisk::update
