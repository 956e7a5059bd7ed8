/*
 * Turns transport failures and HTTP statuses into ConnError values, so that a caller of
 * get_checked gets either a 2xx reply or one error.
 */
#include "events/hub_port.h"

#include "events/toast_text.h"

namespace varnisk::events {

ConnError network_error(std::string_view description) {
  return {ConnError::Kind::Network, "network: " + std::string(description)};
}

ConnError invalid_error(std::string_view description) {
  return {ConnError::Kind::Invalid, "invalid: " + std::string(description)};
}

ConnError error_from_status(int status, std::string_view body) {
  // Only 401 has its own kind here. The others share Kind::Status and differ by text: 404 and 410
  // both read "not-found", while 500 gives "http 500: " and the start of the body.
  switch (status) {
    case 401: return {ConnError::Kind::Unauthorized, "unauthorized"};
    case 403: return {ConnError::Kind::Status, "forbidden"};
    case 404:
    case 410: return {ConnError::Kind::Status, "not-found"};
    case 409: return {ConnError::Kind::Status, "conflict"};
    case 412: return {ConnError::Kind::Status, "precondition-failed"};
    case 507: return {ConnError::Kind::Status, "quota"};
    default:
      return {ConnError::Kind::Status, "http " + std::to_string(status) + ": " + first_code_points(body, 200)};
  }
}

Result<HubReply, ConnError> get_checked(HubPort& hub, const std::string& path) {
  auto reply = hub.get(path);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(error_from_status(reply->status, reply->body));
  return reply;
}

}  // namespace varnisk::events
