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
#include "peers/net_peers.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace varnisk::testing {

inline constexpr const char* kGatewayUser = "gwuser";
inline constexpr const char* kGatewayPassword = "gwpass";

// The gateway's proxy: squid asking for the gateway's user.
class GatewaySquid : public Squid {
 public:
  GatewaySquid() : Squid(kGatewayUser, kGatewayPassword) {}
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
