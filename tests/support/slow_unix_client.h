#pragma once
// A local program that talks slowly on a Unix socket: it connects, then sends one byte at a time
// and never ends its message, until the other side closes the connection. It stands for any
// program of the user that holds a channel the program serves.
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace varnisk::testing {

// A Unix stream socket at `path`: connected to it, or (`listen`) bound there and listening.
inline core::UniqueFd unix_socket(const std::filesystem::path& path, bool listen) {
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const auto* where = reinterpret_cast<const sockaddr*>(&addr);
  const bool ok = listen ? ::bind(fd.get(), where, sizeof addr) == 0 && ::listen(fd.get(), 8) == 0
                         : ::connect(fd.get(), where, sizeof addr) == 0;
  return ok ? std::move(fd) : core::UniqueFd();
}

class SlowUnixClient {
 public:
  // Sends `opening`, then "x", one byte every `pause`.
  SlowUnixClient(const std::filesystem::path& socket, std::string opening,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(100))
      : fd_(unix_socket(socket, false)) {
    thread_ = std::thread([this, opening = std::move(opening), pause] {
      for (std::size_t i = 0; fd_ && !stop_; ++i) {
        const char byte = i < opening.size() ? opening[i] : 'x';
        if (::send(fd_.get(), &byte, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(pause);
      }
    });
  }
  ~SlowUnixClient() {
    stop_ = true;
    thread_.join();
  }
  SlowUnixClient(const SlowUnixClient&) = delete;
  SlowUnixClient& operator=(const SlowUnixClient&) = delete;

  bool connected() const { return static_cast<bool>(fd_); }
  // The other side closed the connection without a word.
  bool dropped() const {
    char byte = 0;
    return ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  core::UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varnisk::testing
