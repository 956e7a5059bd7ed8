#pragma once
// The drive API as the engine reaches it: one authorised request at a time, addressed by
// its server path ("/api/v1/drive/..."). The account's `net::HubApi` implements it for the
// real server; the tests' fake drive implements it in-process. Content answers stream
// through the request's `on_body`, so a download never sits in memory as a whole.
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/hub_api.h"
#include "net/http_client.h"

namespace varnisk::sync {

class DriveTransport {
 public:
  virtual ~DriveTransport() = default;
  // Sends `request` (its `url` holds the server path) with the account's credentials. A
  // transport failure is the HTTP client's description of it; any status is an answer.
  virtual Result<net::HttpResponse> send(const net::HttpRequest& request) = 0;
};

class HubDriveTransport final : public DriveTransport {
 public:
  explicit HubDriveTransport(net::HubApi api) : api_(std::move(api)) {}
  Result<net::HttpResponse> send(const net::HttpRequest& request) override;

 private:
  net::HubApi api_;
};

net::HttpRequest drive_request(std::string method, std::string path);

// Sends and checks: a transport failure is the network kind, a status outside 200..299 its kind.
Result<net::HttpResponse, net::HubError> drive_call(DriveTransport& drive, const net::HttpRequest& request);

}  // namespace varnisk::sync
