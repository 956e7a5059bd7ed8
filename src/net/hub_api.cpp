/*
 * Turns an account's address and token into authorized requests, sends them through its client and
 * reduces each failure to one HubError. The JSON, list and logout calls start from
 * authorized_request and go through send_hub_request, where a transport failure becomes Network
 * and check_hub_response sorts the status. Nothing here keeps state between calls.
 */
#include "net/hub_api.h"

#include "core/text.h"
#include "net/charset.h"

namespace varnisk::net {

std::string format_hub_error(const HubError& error) {
  switch (error.kind) {
    case HubError::Kind::Unauthorized: return "unauthorized";
    case HubError::Kind::NotFound: return "not-found";
    case HubError::Kind::Conflict: return "conflict";
    case HubError::Kind::PreconditionFailed: return "precondition-failed";
    case HubError::Kind::Forbidden: return "forbidden";
    case HubError::Kind::Quota: return "quota";
    case HubError::Kind::Http: return "http " + std::to_string(error.status) + ": " + error.text;
    case HubError::Kind::Network: return "network: " + error.text;
    case HubError::Kind::Invalid: return "invalid: " + error.text;
  }
  // Reached only when kind holds a value that is none of the enumerators; the switch has no
  // default, so a compiler can point out a kind added later.
  return "invalid: ?";
}

// Named kinds drop both status and body, so 404 and 410 are the same error afterwards. The rest
// keep them: 500 with the body "down" becomes Http and prints as "http 500: down".
HubError hub_error_from_status(std::uint16_t status, std::string_view body) {
  using K = HubError::Kind;
  switch (status) {
    case 401: return {K::Unauthorized, 0, {}};
    case 403: return {K::Forbidden, 0, {}};
    case 404:
    case 410: return {K::NotFound, 0, {}};
    case 409: return {K::Conflict, 0, {}};
    case 412: return {K::PreconditionFailed, 0, {}};
    case 507: return {K::Quota, 0, {}};
    default: return {K::Http, status, core::first_code_points(body, 200)};
  }
}

HubError hub_network_error(std::string description) { return {HubError::Kind::Network, 0, std::move(description)}; }

// A server given as "host//" is stored as "host", so a path written with its leading slash joins
// with exactly one.
HubApi new_hub_api(std::string_view server, std::string_view token, HttpClientHandle client) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return {std::string(server), std::string(token), std::move(client)};
}

HttpRequest authorized_request(const HubApi& api, std::string method, std::string_view path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = api.base + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + api.token, true});
  request.headers.push_back({"X-Client", "desktop", false});
  return request;
}

Result<HttpResponse, HubError> check_hub_response(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  // A body cut off by a lost connection is replaced by an empty text, so no fragment of it shows
  // up in the error.
  const std::string body = response.body_complete ? decode_body_text(response.body, response.header("Content-Type"))
                                                  : std::string();
  return fail(hub_error_from_status(static_cast<std::uint16_t>(response.status), body));
}

Result<HttpResponse, HubError> send_hub_request(const HubApi& api, const HttpRequest& request) {
  auto response = api.client->send(request);
  if (!response) return fail(hub_network_error(response.error()));
  return check_hub_response(std::move(response.value()));
}

Result<void, HubError> send_hub_json(const HubApi& api, std::string method, std::string_view path,
                                     const core::Json& value) {
  auto request = authorized_request(api, std::move(method), path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(value);
  // Error bodies still reach the response, where check_hub_response needs them for its text; a 2xx
  // body handed to this callback is also free of the max_body_bytes cap.
  request.on_body = [](std::string_view) { return true; };  // the answer's body is not read
  auto response = send_hub_request(api, request);
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<core::Json>, HubError> read_items_response(const HubApi& api, std::string_view path) {
  auto response = send_hub_request(api, authorized_request(api, "GET", path));
  if (!response) return fail(response.error());
  auto parsed = core::parse_json(response->body);
  if (!parsed) return fail(HubError{HubError::Kind::Invalid, 0, parsed.error()});
  const core::Json& doc = *parsed;
  if (!doc.is_object()) return fail(HubError{HubError::Kind::Invalid, 0, "yanıt bir nesne değil"});
  auto items = doc.find("items");
  // A missing key counts as an empty list, but {"items": null} is present without being an array
  // and fails as Invalid below.
  if (items == doc.end()) return std::vector<core::Json>{};
  if (!items->is_array()) return fail(HubError{HubError::Kind::Invalid, 0, "items bir dizi değil"});
  return items->get<std::vector<core::Json>>();
}

Result<void, HubError> hub_logout(const HubApi& api) {
  auto request = authorized_request(api, "POST", "/api/v1/auth/logout");
  request.on_body = [](std::string_view) { return true; };
  auto response = send_hub_request(api, request);
  if (!response) return fail(response.error());
  return {};
}

}  // namespace varnisk::net
