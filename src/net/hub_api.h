#pragma once
// One account's access to its server, and the fixed error kinds whose texts
// the page commands hand back when a server call fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace varnisk::net {

struct HubError {
  enum class Kind { Unauthorized, NotFound, Conflict, PreconditionFailed, Forbidden, Quota, Http, Network, Invalid };
  Kind kind;
  std::uint16_t status = 0;  // Http only
  std::string text;          // Http: the body (at most 200 characters); Network, Invalid: the description
  bool operator==(const HubError&) const = default;
};

// "unauthorized", ..., "http {status}: {body}", "network: {}", "invalid: {}".
std::string format_hub_error(const HubError& error);
HubError hub_error_from_status(std::uint16_t status, std::string_view body);
HubError hub_network_error(std::string description);

// Immutable; copies share the client.
struct HubApi {
  std::string base;  // without trailing "/"
  std::string token;
  HttpClientHandle client;
};

HubApi new_hub_api(std::string_view server, std::string_view token, HttpClientHandle client);
// base + path (written with its leading "/"), the bearer token and "X-Client: desktop".
HttpRequest authorized_request(const HubApi& api, std::string method, std::string_view path);

// The answer of a 2xx status unchanged; any other status as its error kind, the body decoded by its charset.
Result<HttpResponse, HubError> check_hub_response(HttpResponse response);
// Sends through the account's client: a transport failure is Network, a non-2xx status its kind.
Result<HttpResponse, HubError> send_hub_request(const HubApi& api, const HttpRequest& request);

Result<void, HubError> send_hub_json(const HubApi& api, std::string method, std::string_view path,
                                     const core::Json& value);
Result<std::vector<core::Json>, HubError> read_items_response(const HubApi& api, std::string_view path);
Result<void, HubError> hub_logout(const HubApi& api);

}  // namespace varnisk::net
