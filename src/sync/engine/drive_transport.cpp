/*
 * Builds drive requests from a method and a server path, and turns transport failures and refused
 * statuses alike into a HubError. Callers add headers, a body or sinks between drive_request and
 * drive_call.
 */
#include "sync/engine/drive_transport.h"

namespace varnisk::sync {

Result<net::HttpResponse> HubDriveTransport::send(const net::HttpRequest& request) {
  // Everything the engine set travels (body, sinks, transfer bounds); the address and the
  // credentials come first.
  net::HttpRequest full = request;
  // Only the method and path go in here, so the result lacks the body and sinks; its url and
  // headers are therefore moved into the full copy.
  net::HttpRequest authorized = net::authorized_request(api_, request.method, request.url);
  full.url = std::move(authorized.url);
  full.headers = std::move(authorized.headers);
  full.headers.insert(full.headers.end(), request.headers.begin(), request.headers.end());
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
  if (!response) return fail(net::hub_network_error(response.error()));
  return net::check_hub_response(std::move(response.value()));
}

}  // namespace varnisk::sync
