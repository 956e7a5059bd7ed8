#pragma once
// One plain request from a test to a peer's control or record endpoints (the hub fixture's
// "/_peer/...", the HTTP peer's "/seen"), with libcurl: the answer's body; none when the
// peer did not answer.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnisk::testing {

inline std::optional<std::string> peer_request(const char* method, const std::string& url,
                                               const std::string& body = {}) {
  std::string answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, std::size_t size, std::size_t n, void* out) {
                     static_cast<std::string*>(out)->append(data, size * n);
                     return size * n;
                   });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  const bool answered = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!answered) return std::nullopt;
  return answer;
}

}  // namespace varnisk::testing
