/*
 * Builds ConnErrors and checks replies for users of the port, reusing the status table and texts
 * of HubError through conn_error_from_hub.
 */
#include "net/hub_port.h"

#include <algorithm>

#include "net/hub_api_port.h"

namespace varnisk::net {

ConnError network_error(std::string_view description) {
  return {ConnError::Kind::Network, "network: " + std::string(description)};
}

ConnError invalid_error(std::string_view description) {
  return {ConnError::Kind::Invalid, "invalid: " + std::string(description)};
}

ConnError error_from_status(int status, std::string_view body) {
  // Clamping keeps an out-of-range status from wrapping: 65937 would otherwise become 401 and read
  // as Unauthorized.
  const auto code = static_cast<std::uint16_t>(std::clamp(status, 0, 65535));
  return conn_error_from_hub(hub_error_from_status(code, body));
}

Result<core::Json> parse_reply_object(std::string_view body) {
  // Accepts a repeat only for paths longer than one key, so {"a":1,"a":2} fails while
  // {"a":{"b":1,"b":2}} yields 2 for b.
  auto json = core::parse_strict_json(body, {[](const std::vector<std::string>& path) { return path.size() > 1; }});
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("expected an object");
  return json;
}

Result<HubReply, ConnError> get_checked(HubPort& hub, const std::string& path) {
  auto reply = hub.get(path);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(error_from_status(reply->status, reply->body));
  return reply;
}

}  // namespace varnisk::net
