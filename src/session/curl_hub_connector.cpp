/*
 * Makes the account's HTTP calls to the server through libcurl. A connector binds server, token
 * and user agent into an access object, whose calls each block in `send` on a fresh handle. `send`
 * fails only when no response was obtained; any HTTP status counts as a response, which `me` then
 * turns into a user or an error text.
 */
#include "session/curl_hub_connector.h"

#include <curl/curl.h>

#include "core/json.h"

namespace varnisk::session {
namespace {

// Lets `unique_ptr` release the handle on every return path of `send`; `SlistFree` does the same
// for the header list.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Response {
  long status = 0;
  std::string body;
};

// libcurl may call this several times per body, with data that isn't null-terminated. Returning
// any other count than it passed in would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The first `n` characters of UTF-8 text, cut on a character boundary.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size() && chars < n; ++chars) {
    // Takes the lead byte, then its continuation bytes (10xxxxxx). In "é" (C3 A9), A9 & C0 is 80,
    // so both bytes count as one character.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

class CurlHubAccess final : public HubAccess {
 public:
  CurlHubAccess(std::string base, std::string token, std::string user_agent, bool http1_only)
      : base_(std::move(base)), token_(std::move(token)), user_agent_(std::move(user_agent)), http1_only_(http1_only) {}

  const std::string& base() const override { return base_; }
  const std::string& token() const override { return token_; }

  Result<MeUser> me() override {
    auto response = send("GET", "/api/v1/me");
    if (!response) return fail(response.error());
    // Redirects land here too, since `send` doesn't follow them: a 302 gives "http 302: " and the
    // start of the body.
    if (response->status < 200 || response->status > 299) return fail(hub_status_text(response->status, response->body));
    return parse_me_response(response->body);
  }

  // Best effort: neither a network failure nor an error status reaches the caller.
  void logout() override { (void)send("POST", "/api/v1/auth/logout"); }

 private:
  Result<Response> send(const char* method, std::string_view path) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail("network: curl_easy_init failed");
    const std::string url = base_ + std::string(path);
    const std::string auth = "Authorization: Bearer " + token_;
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, auth.c_str()));
    headers.reset(curl_slist_append(headers.release(), "X-Client: desktop"));
    Response response;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    if (std::string_view(method) == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, 0L);
    // libcurl keeps only the pointer to this list, so `headers` must live until the transfer ends.
    // The same holds for `response.body` below.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    // Limits the whole transfer, including the up to 10 seconds allowed for connecting.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    if (http1_only_) curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    const CURLcode rc = curl_easy_perform(curl.get());
    // `rc` covers the transfer only: a 404 or 500 still gives CURLE_OK and is returned with its
    // status.
    if (rc != CURLE_OK) return fail("network: " + std::string(curl_easy_strerror(rc)));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

  std::string base_;
  std::string token_;
  std::string user_agent_;
  bool http1_only_;
};

class CurlHubConnector final : public HubConnector {
 public:
  explicit CurlHubConnector(std::string user_agent) : user_agent_(std::move(user_agent)) {}

  Result<std::shared_ptr<HubAccess>> connect(std::string_view server, std::string_view token,
                                             bool http1_only) override {
    std::string base(server);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return std::shared_ptr<HubAccess>(
        std::make_shared<CurlHubAccess>(std::move(base), std::string(token), user_agent_, http1_only));
  }

 private:
  std::string user_agent_;
};

}  // namespace

std::shared_ptr<HubConnector> make_curl_hub_connector(std::string user_agent) {
  return std::make_shared<CurlHubConnector>(std::move(user_agent));
}

// The named statuses give fixed words and drop the body; others keep up to 200 characters of it,
// as in "http 502: Bad Gateway".
std::string hub_status_text(long status, std::string_view body) {
  switch (status) {
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404:
    case 410: return "not-found";
    case 409: return "conflict";
    case 412: return "precondition-failed";
    case 507: return "quota";
    default: return "http " + std::to_string(status) + ": " + first_characters(body, 200);
  }
}

// Unknown fields are ignored, and each failure text starts with "invalid: ", apart from the
// "network: " errors of `send`.
Result<MeUser> parse_me_response(std::string_view body) {
  const auto json = core::parse_strict_json(body);
  if (!json) return fail("invalid: " + json.error());
  if (!json->is_object()) return fail("invalid: expected an object");
  const auto user = json->find("user");
  if (user == json->end()) return fail("invalid: missing field `user`");
  if (!user->is_object()) return fail("invalid: `user` is not an object");
  const auto id = user->find("id");
  if (id == user->end()) return fail("invalid: missing field `id`");
  if (!id->is_string()) return fail("invalid: `id` is not a string");
  MeUser me{id->get<std::string>(), ""};
  // A missing name leaves `display_name` empty, but a null one is an error because it isn't a
  // string.
  if (const auto name = user->find("display_name"); name != user->end()) {
    if (!name->is_string()) return fail("invalid: `display_name` is not a string");
    me.display_name = name->get<std::string>();
  }
  return me;
}

}  // namespace varnisk::session
