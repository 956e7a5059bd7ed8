#pragma once
// The little this subsystem needs of the server API, behind an interface so the
// connection task and the refreshers are tested without a network: authorised
// GETs and JSON sends, and the error kinds the task tells apart.
#include <chrono>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace varnisk::net {

// A failed server call; `text` is the display form the logs show.
struct ConnError {
  enum class Kind { Unauthorized, Status, Network, Invalid };
  Kind kind = Kind::Network;
  std::string text;
  bool operator==(const ConnError&) const = default;
};

ConnError network_error(std::string_view description);  // "network: {}"
ConnError invalid_error(std::string_view description);  // "invalid: {}"
// The kind for a non-2xx status; bodies of named kinds are dropped, others cut to 200 characters.
ConnError error_from_status(int status, std::string_view body);

struct HubReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

class HubPort {
 public:
  virtual ~HubPort() = default;
  // GET base + path with the account's bearer token and client header.
  virtual Result<HubReply, ConnError> get(const std::string& path) = 0;
  // The same GET abandoned after `limit` as a whole (connect, answer and body).
  virtual Result<HubReply, ConnError> get_within(const std::string& path, std::chrono::milliseconds limit) {
    (void)limit;
    return get(path);
  }
  // method base + path with a JSON body; the answer's body is not needed.
  virtual Result<HubReply, ConnError> send_json(const std::string& method, const std::string& path,
                                                const core::Json& body) = 0;
};

// GET and the 2xx check in one: the reply of a passing status, else its error.
Result<HubReply, ConnError> get_checked(HubPort& hub, const std::string& path);

// A reply body that must be a JSON object: strict, except that a key repeated
// below the top level keeps its last value.
Result<core::Json> parse_reply_object(std::string_view body);

}  // namespace varnisk::net
