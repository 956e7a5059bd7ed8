#pragma once
// The secure gateway for the tests: squid as an authenticated HTTP proxy (basic
// auth from an htpasswd file, access log of its own), and stunnel in front of it
// for the TLS gateway, with a certificate of the test CA.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "peers/net_peers.h"
#include "peers/peer_process.h"

namespace varnisk::net_testing {

inline constexpr const char* kGatewayUser = "gwuser";
inline constexpr const char* kGatewayPassword = "gwpass";

class Squid {
 public:
  explicit Squid(const TempDir& dir) : folder_(dir.path() / "squid") {
    // squid reads and writes as its own user once started.
    std::filesystem::create_directories(folder_ / "logs");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder_.c_str(), 0755);
    ::chmod((folder_ / "logs").c_str(), 0777);
    const auto passwd = folder_ / "passwd";
    const std::string make_passwd = "htpasswd -bc '" + passwd.string() + "' " + kGatewayUser + " " +
                                    kGatewayPassword + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(make_passwd.c_str()), 0);
    ::chmod(passwd.c_str(), 0644);
    port_ = free_loopback_port();
    const auto conf = folder_ / "squid.conf";
    testing::TempFolder::write(
        conf, "http_port 127.0.0.1:" + std::to_string(port_) +
                  "\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwd.string() +
                  "\nauth_param basic realm gateway\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                  "http_access deny all\ncache deny all\nbuffered_logs off\nstrip_query_terms off\naccess_log stdio:" +
                  (folder_ / "logs/access.log").string() +
                  "\ncache_log " + (folder_ / "logs/cache.log").string() + "\npid_filename " +
                  (folder_ / "logs/squid.pid").string() + "\ncoredump_dir " + (folder_ / "logs").string() +
                  "\nshutdown_lifetime 0 seconds\nvia off\nforwarded_for delete\n");
    ::chmod(conf.c_str(), 0644);
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"squid", "-N", "-f", conf.string()},
                                             folder_ / "out.txt");
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  // The proxy's own record of what it carried ("TCP_TUNNEL/200 ... CONNECT host:port gwuser ...").
  std::string access_log() const { return read_file(folder_ / "logs/access.log"); }
  // Waits (bounded) for squid to log a line holding `text`: it logs a tunnel when the tunnel ends.
  bool logged(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
      if (access_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  bool listening_ = false;
};

// TLS on `port()` in front of a plain TCP service.
class Stunnel {
 public:
  Stunnel(const TempDir& dir, const TestCa& ca, int target_port) {
    port_ = free_loopback_port();
    const auto conf = dir.write("stunnel.conf", "foreground = quiet\npid =\noutput = " + (dir.path() / "stunnel.log").string() + "\n[gateway]\naccept = 127.0.0.1:" +
                                                    std::to_string(port_) + "\nconnect = 127.0.0.1:" +
                                                    std::to_string(target_port) + "\ncert = " +
                                                    ca.server_cert.string() + "\nkey = " + ca.server_key.string() +
                                                    "\n");
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"stunnel4", conf.string()},
                                             dir.path() / "stunnel.out");
    listening_ = wait_until_listening(port_);
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  bool listening_ = false;
};

}  // namespace varnisk::net_testing
