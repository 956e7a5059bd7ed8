#pragma once
// A loopback HTTP server for pages of another origin (the server's own pages, a site): each
// connection gets the page of its path, or 404. Runs on a thread of its own until it goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/bounded_wait.h"

namespace varnisk::testing {

class PageServer {
 public:
  // Pages by path; "extra headers\n\nbody" gives a page its own headers.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = BoundedThread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (true) {
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // WebKit opens speculative connections that never send a request.
      timeval limit{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[4096];
      const ssize_t n = ::recv(peer, buffer, sizeof buffer - 1, 0);
      std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      auto it = pages_.find(path);
      std::string body = it == pages_.end() ? "" : it->second;
      std::string headers = "Content-Type: text/html\r\n";
      if (const auto split = body.find("\n\n"); split != std::string::npos && body.starts_with("Content-")) {
        headers = body.substr(0, split) + "\r\n";
        body = body.substr(split + 2);
      }
      const std::string response = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                   "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
      ::send(peer, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  BoundedThread thread_;
};

}  // namespace varnisk::testing
