#pragma once
// The hostile HTTP server of tests/peers/hostile_http.js: huge answers, deep answers,
// answers that drip a byte at a time, and requests that are never answered.
#include <memory>
#include <string>

#include "peers/peer_process.h"

namespace varnisk::net_testing {

class HostilePeer {
 public:
  explicit HostilePeer(const TempDir& dir) {
    static int counter = 0;
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"node", std::string(VARNISK_SOURCE_DIR) + "/tests/peers/hostile_http.js"},
        dir.path() / ("hostile-peer-" + std::to_string(++counter) + ".out"));
    port_ = process_->announced_port();
  }
  int port() const { return port_; }
  // The base address of one behaviour ("huge", "deep", "drip", "silent"); API paths go after it.
  std::string base(const std::string& behaviour) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + behaviour;
  }

 private:
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
};

}  // namespace varnisk::net_testing
