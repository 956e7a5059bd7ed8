#pragma once
// The secure gateway for the tests: squid as an authenticated HTTP proxy (basic
// auth from an htpasswd file, access log of its own), and stunnel in front of it
// for the TLS gateway, with a certificate of the test CA.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace varnisk::testing {

inline constexpr const char* kGatewayUser = "gwuser";
inline constexpr const char* kGatewayPassword = "gwpass";

class Squid {
 public:
  Squid() : port_(free_loopback_port()) {
    // squid reads and writes as its own user once started.
    const auto logs = folder_ / "logs";
    std::filesystem::create_directories(logs);
    ::chmod(folder_.path().c_str(), 0755);
    ::chmod(logs.c_str(), 0777);
    const auto passwd = folder_ / "passwd";
    const std::string make_passwd = "htpasswd -bc '" + passwd.string() + "' " + kGatewayUser + " " +
                                    kGatewayPassword + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(make_passwd.c_str()), 0);
    ::chmod(passwd.c_str(), 0644);
    const auto conf = folder_.add_file(
        "squid.conf", "http_port 127.0.0.1:" + std::to_string(port_) +
                          "\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwd.string() +
                          "\nauth_param basic realm gateway\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                          "http_access deny all\ncache deny all\nbuffered_logs off\nstrip_query_terms off\n"
                          "access_log stdio:" + (logs / "access.log").string() +
                          "\ncache_log " + (logs / "cache.log").string() + "\npid_filename " +
                          (logs / "squid.pid").string() + "\ncoredump_dir " + logs.string() +
                          "\nshutdown_lifetime 0 seconds\nvia off\nforwarded_for delete\n");
    ::chmod(conf.c_str(), 0644);
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"squid", "-N", "-f", conf.string()},
                                             PeerOptions{.env = {}, .read_output = false});
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  // The proxy's own record of what it carried ("TCP_TUNNEL/200 ... CONNECT host:port gwuser ...").
  std::string access_log() const {
    std::error_code ec;
    const auto file = folder_ / "logs/access.log";
    return std::filesystem::exists(file, ec) ? TempFolder::read(file) : std::string();
  }
  // Waits (bounded) for squid to log a line holding `text`: it logs a tunnel when the tunnel ends.
  bool logged(const std::string& text) const {
    return wait_until([&] { return access_log().find(text) != std::string::npos; });
  }

 private:
  TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
  bool listening_ = false;
};

// TLS on `port()` in front of a plain TCP service.
class Stunnel {
 public:
  Stunnel(const TestCa& ca, int target_port) : port_(free_loopback_port()) {
    const auto conf = folder_.add_file(
        "stunnel.conf", "foreground = quiet\npid =\noutput = " + (folder_ / "stunnel.log").string() +
                            "\n[gateway]\naccept = 127.0.0.1:" + std::to_string(port_) +
                            "\nconnect = 127.0.0.1:" + std::to_string(target_port) +
                            "\ncert = " + ca.server_cert.string() + "\nkey = " + ca.server_key.string() + "\n");
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"stunnel4", conf.string()},
                                             PeerOptions{.env = {}, .read_output = false});
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }

 private:
  TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
  bool listening_ = false;
};

}  // namespace varnisk::testing
