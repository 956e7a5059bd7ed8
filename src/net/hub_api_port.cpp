#include "net/hub_api_port.h"

#include "net/proxy_rules.h"

namespace varnisk::net {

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

Result<HubReply, ConnError> HubApiPort::send_json(const std::string& method, const std::string& path,
                                                  const core::Json& body) {
  auto request = authorized_request(api_, method, path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(body);
  return send(request);
}

WsConnectOptions ws_options_for(const HubApi& api, const HttpClient& stream_client,
                                const NetConfig& net) {
  WsConnectOptions options;
  options.base_url = api.base;
  options.token = api.token;
  options.user_agent = net.user_agent;
  const auto choice = stream_client.proxy_for(api.base);
  // The HTTP client leaves the bypass list of a fixed proxy to libcurl; the stream applies it here.
  const auto& settings = stream_client.settings();
  const bool bypassed = settings.fixed_proxy && settings.no_proxy &&
                        no_proxy_matches(*settings.no_proxy, url_host(api.base));
  if (choice.kind == ProxyChoice::Kind::Proxy && !bypassed) options.proxy = choice.url;
  if (net.ca_file) options.extra_root_files.push_back(net.ca_file->string());
  return options;
}

}  // namespace varnisk::net
