#pragma once
// The network tests' peers: the HTTP(S) server of tests/peers/http_peer.js, and tinyproxy
// as a real proxy with its own access log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace varnisk::testing {

class HttpPeer {
 public:
  // Plain HTTP, or HTTPS (with HTTP/2 and HTTP/1.1) when a certificate is given; `files` served under /file/.
  explicit HttpPeer(const TestCa* tls = nullptr, const std::filesystem::path& files = {})
      : process_(node_peer("http_peer.js", arguments(tls, files))),
        port_(process_.port()),
        scheme_(tls ? "https" : "http") {}
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static std::vector<std::string> arguments(const TestCa* tls, const std::filesystem::path& files) {
    std::vector<std::string> args;
    if (tls) args.insert(args.end(), {"--cert", tls->server_cert.string(), "--key", tls->server_key.string()});
    if (!files.empty()) args.insert(args.end(), {"--dir", files.string()});
    return args;
  }

  PeerProcess process_;
  int port_ = 0;
  std::string scheme_;
};

// tinyproxy on a free loopback port, logging every connection and request line to its own file.
class Tinyproxy {
 public:
  Tinyproxy() : log_(folder_ / "tinyproxy.log"), port_(free_loopback_port()) {
    const auto conf = folder_.add_file("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                             "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                                             log_.string() +
                                                             "\"\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n");
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()},
                                             PeerOptions{.env = {}, .read_output = false});
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The proxy's own record of the requests it carried.
  std::string log() const { return TempFolder::read(log_); }

 private:
  TempFolder folder_;
  std::filesystem::path log_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
  bool listening_ = false;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace varnisk::testing
