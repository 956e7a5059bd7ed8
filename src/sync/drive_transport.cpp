/*
 * Sends drive requests with the hub's authorization added, and folds transport failures and
 * checked answers into one `HubError` result.
 */
#include "sync/drive_transport.h"

namespace varnisk::sync {

// Only the method, url, headers, body and `on_body` are taken from `request`; any other field set
// there is dropped.
Result<net::HttpResponse> HubDriveTransport::send(const net::HttpRequest& request) {
  net::HttpRequest full = net::authorized_request(api_, request.method, request.url);
  for (const auto& header : request.headers) full.headers.push_back(header);
  full.body = request.body;
  full.on_body = request.on_body;
  return api_.client->send(full);
}

net::HttpRequest drive_request(std::string method, std::string path) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(path);
  return request;
}

Result<net::HttpResponse, net::HubError> drive_call(DriveTransport& drive, const net::HttpRequest& request) {
  auto response = drive.send(request);
  // A failed send has no response to check, so it becomes a network error here.
  if (!response) return fail(net::hub_network_error(response.error()));
  return net::check_hub_response(std::move(response.value()));
}

}  // namespace varnisk::sync
