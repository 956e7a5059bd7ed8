#pragma once
// The network tests' peers: the HTTP(S) server of tests/peers/http_peer.js, tinyproxy
// as a real proxy with its own access log, and a certificate authority made with openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"
#include "peers/peer_process.h"

namespace varnisk::net_testing {

// A CA and a server certificate for 127.0.0.1 signed by it, made fresh for each test.
struct TestCa {
  std::filesystem::path ca_cert, server_cert, server_key;
};

inline TestCa make_test_ca(const TempDir& dir) {
  const auto d = dir.path().string();
  dir.write("ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::string quiet = " >/dev/null 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands =
      "cd '" + d + "' && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Varnisk Test CA'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign" + quiet +
      " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" + quiet +
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
      " -extfile ext.cnf" + quiet;
  EXPECT_EQ(std::system(commands.c_str()), 0) << commands;
  return {dir.path() / "ca.pem", dir.path() / "server.pem", dir.path() / "server.key"};
}

class HttpPeer {
 public:
  // Plain HTTP, or HTTPS (with HTTP/2 and HTTP/1.1) when a certificate is given; `files` served under /file/.
  explicit HttpPeer(const TempDir& dir, const TestCa* tls = nullptr, const std::filesystem::path& files = {}) {
    std::vector<std::string> argv = {"node", std::string(VARNISK_SOURCE_DIR) + "/tests/peers/http_peer.js"};
    if (tls) argv.insert(argv.end(), {"--cert", tls->server_cert.string(), "--key", tls->server_key.string()});
    if (!files.empty()) argv.insert(argv.end(), {"--dir", files.string()});
    static int counter = 0;
    process_ = std::make_unique<PeerProcess>(argv, dir.path() / ("http-peer-" + std::to_string(++counter) + ".out"));
    port_ = process_->announced_port();
    scheme_ = tls ? "https" : "http";
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  std::string scheme_;
};

// tinyproxy on a free loopback port, logging every connection and request line to its own file.
class Tinyproxy {
 public:
  explicit Tinyproxy(const TempDir& dir) : log_(dir.path() / "tinyproxy.log") {
    port_ = free_loopback_port();
    const auto conf = dir.write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                      "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + log_.string() +
                                                      "\"\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n");
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()},
                                             dir.path() / "tinyproxy.out");
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The proxy's own record of the requests it carried.
  std::string log() const { return read_file(log_); }

 private:
  std::filesystem::path log_;
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  bool listening_ = false;
};

// The PAC thread as set-up starts it, running `script`.
class PacThread {
 public:
  explicit PacThread(const std::string& script) {
    auto ends = pac::make_pac_channel();
    thread_ = std::thread(pac::run_pac_engine, std::move(ends.receiver),
                          [script]() -> Result<std::string> { return script; }, pac::PacEngineOptions{});
    resolver_ = std::make_shared<pac::PacResolver>("http://pac/", std::move(ends.sender));
  }
  ~PacThread() {
    resolver_.reset();
    thread_.join();
  }
  std::shared_ptr<pac::PacResolver>& resolver() { return resolver_; }

 private:
  std::thread thread_;
  std::shared_ptr<pac::PacResolver> resolver_;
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

}  // namespace varnisk::net_testing
