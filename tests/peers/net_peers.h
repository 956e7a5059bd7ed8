#pragma once
// The network tests' peers: the HTTP(S) server of tests/peers/http_peer.js, and tinyproxy
// as a real proxy with its own access log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"
#include "core/json.h"
#include "support/bounded_wait.h"
#include "support/peer_http.h"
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
  // How many requests of `request` ("GET /status/200") the peer has had; -1 when it did not say.
  // Plain-HTTP peers only.
  int seen(const std::string& request) const {
    const auto answer = peer_request("GET", url("/seen"));
    if (!answer) return -1;
    const auto counts = core::parse_strict_json(*answer);
    if (!counts || !counts->is_object()) return -1;
    return counts->contains(request) ? (*counts)[request].get<int>() : 0;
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

// squid on a free loopback port that asks for basic authentication, with an
// optional TLS port (an "https://" proxy) on a certificate of the given CA. Its
// access log names every request with its user.
class Squid {
 public:
  Squid(const std::string& user, const std::string& password, const TestCa* tls = nullptr)
      : log_(folder_ / "squid-access.log"), port_(free_loopback_port()) {
    namespace fs = std::filesystem;
    // squid started by root runs as the user "proxy": the folder and files must be open to it.
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto passwd = folder_ / "squid-passwd";
    const std::string htpasswd = "htpasswd -b -c '" + passwd.string() + "' '" + user + "' '" + password + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(htpasswd.c_str()), 0) << htpasswd;
    for (const auto& file : {passwd, log_, folder_ / "squid-cache.log"}) {
      if (!fs::exists(file)) TempFolder::write(file, "");
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port_) + "\n";
    if (tls) {
      tls_port_ = free_loopback_port();
      for (const auto& file : {tls->server_cert, tls->server_key}) {
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
      }
      // The CA's own folder is private to the test's user: open it to squid's user too.
      fs::permissions(tls->server_cert.parent_path(), fs::perms::others_exec, fs::perm_options::add);
      conf += "https_port 127.0.0.1:" + std::to_string(tls_port_) + " tls-cert=" + tls->server_cert.string() +
              " tls-key=" + tls->server_key.string() + "\n";
    }
    conf += "pid_filename none\ncache deny all\ncache_dir null /tmp\npinger_enable off\nshutdown_lifetime 0 seconds\n"
            "access_log stdio:" + log_.string() + "\ncache_log " + (folder_ / "squid-cache.log").string() +
            "\ncache_store_log none\ncoredump_dir " + folder_.path().string() +
            "\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwd.string() +
            "\nauth_param basic realm varnisk-test\nacl authed proxy_auth REQUIRED\n"
            "http_access allow authed\nhttp_access deny all\nstrip_query_terms off\nvia off\nforwarded_for delete\n";
    const auto conf_file = folder_.add_file("squid.conf", conf);
    fs::permissions(conf_file, fs::perms::others_read, fs::perm_options::add);
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"squid", "-N", "-f", conf_file.string()},
                                             PeerOptions{.env = {}, .read_output = false});
    listening_ = wait_until_listening(port_) && (!tls || wait_until_listening(tls_port_));
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string tls_address() const { return "127.0.0.1:" + std::to_string(tls_port_); }
  // The proxy's own record of what it carried ("TCP_TUNNEL/200 ... CONNECT host:port user ...").
  std::string log() const { return TempFolder::read(log_); }
  // squid writes its log lines when a request ends: wait (bounded) for one that holds `text`.
  bool logged(const std::string& text) const {
    return wait_until([&] { return log().find(text) != std::string::npos; });
  }

 private:
  TempFolder folder_;
  std::filesystem::path log_;
  int port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<PeerProcess> process_;
  bool listening_ = false;
};

// The PAC thread as set-up starts it, running `script`.
class PacThread {
 public:
  explicit PacThread(const std::string& script) {
    auto ends = pac::make_pac_channel();
    thread_ = BoundedThread([receiver = std::move(ends.receiver), script]() mutable {
      pac::run_pac_engine(std::move(receiver), [script]() -> Result<std::string> { return script; },
                          pac::PacEngineOptions{});
    });
    resolver_ = std::make_shared<pac::PacResolver>("http://pac/", std::move(ends.sender));
  }
  ~PacThread() {
    resolver_.reset();
    thread_.join();
  }
  std::shared_ptr<pac::PacResolver>& resolver() { return resolver_; }

 private:
  BoundedThread thread_;
  std::shared_ptr<pac::PacResolver> resolver_;
};

// Sets (or, given no value, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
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
