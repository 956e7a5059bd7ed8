#include "sync/engine/drive_transport.h"

#include "config/digest.h"

namespace varnisk::sync {

Result<net::HttpResponse> HubDriveTransport::send(const net::HttpRequest& request) {
  // Everything the engine set travels (body, sinks, transfer bounds); the address and the
  // credentials come first.
  net::HttpRequest full = request;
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

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string base64_standard(std::string_view bytes) { return config::base64_encode(bytes); }

std::string base64_url_unpadded(std::string_view bytes) {
  std::string out = config::base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

}  // namespace varnisk::sync
