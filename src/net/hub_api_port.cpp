/*
 * Implements the HubPort interface over a HubApi. Requests come from authorized_request and go
 * straight to the client instead of through send_hub_request, so an answer of any status returns
 * as a HubReply and only a transport failure becomes a ConnError.
 */
#include "net/hub_api_port.h"

namespace varnisk::net {

// Forbidden, Conflict and the other kinds without a counterpart fold into Status; the text still
// separates them, such as "not-found" for 404.
ConnError conn_error_from_hub(const HubError& error) {
  using K = HubError::Kind;
  const auto kind = error.kind == K::Unauthorized ? ConnError::Kind::Unauthorized
                    : error.kind == K::Network    ? ConnError::Kind::Network
                    : error.kind == K::Invalid    ? ConnError::Kind::Invalid
                                                  : ConnError::Kind::Status;
  return {kind, format_hub_error(error)};
}

Result<HubReply, ConnError> HubApiPort::send(const HttpRequest& request) {
  auto response = api_.client->send(request);
  if (!response) return fail(conn_error_from_hub(hub_network_error(response.error())));
  return HubReply{static_cast<int>(response->status), response->header("Content-Type").value_or(""),
                  std::move(response->body)};
}

Result<HubReply, ConnError> HubApiPort::get(const std::string& path) {
  return send(authorized_request(api_, "GET", path));
}

Result<HubReply, ConnError> HubApiPort::get_within(const std::string& path, std::chrono::milliseconds limit) {
  auto request = authorized_request(api_, "GET", path);
  // Replaces the client's total limit for this request alone; a limit of zero would mean no limit
  // at all.
  request.deadline = limit;
  return send(request);
}

Result<HubReply, ConnError> HubApiPort::send_json(const std::string& method, const std::string& path,
                                                  const core::Json& body) {
  auto request = authorized_request(api_, method, path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(body);
  return send(request);
}

WsConnectOptions ws_options_for(const HubApi& api, HttpClientHandle stream_client) {
  WsConnectOptions options;
  options.base_url = api.base;
  options.token = api.token;
  // Must run before the move below empties stream_client; a null client leaves the default user
  // agent.
  if (stream_client) options.user_agent = stream_client->settings().user_agent;
  options.client = std::move(stream_client);
  return options;
}

}  // namespace varnisk::net
