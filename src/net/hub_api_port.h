#pragma once
// The subsystem's server port over an account's `HubApi`, and the stream
// connection options taken from the same client's network settings.
#include <string>

#include "net/hub_api.h"
#include "net/hub_port.h"
#include "net/ws_client.h"

namespace varnisk::net {

// The same display text as the page commands' error, in the task's kinds.
ConnError conn_error_from_hub(const HubError& error);

class HubApiPort final : public HubPort {
 public:
  explicit HubApiPort(HubApi api) : api_(std::move(api)) {}
  Result<HubReply, ConnError> get(const std::string& path) override;
  Result<HubReply, ConnError> get_within(const std::string& path, std::chrono::milliseconds limit) override;
  Result<HubReply, ConnError> send_json(const std::string& method, const std::string& path,
                                        const core::Json& body) override;

 private:
  Result<HubReply, ConnError> send(const HttpRequest& request);
  HubApi api_;
};

// The stream's options: the account's address and token, and the session's HTTP/1.1
// client, which opens every connection (proxy, trust roots, user agent).
WsConnectOptions ws_options_for(const HubApi& api, HttpClientHandle stream_client);

}  // namespace varnisk::net
