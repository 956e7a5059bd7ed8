#pragma once
// The hostile HTTP server of tests/peers/hostile_http.js: huge answers, deep answers,
// answers that drip a byte at a time, and requests that are never answered.
#include <string>

#include "support/peer_process.h"

namespace varnisk::testing {

class HostilePeer {
 public:
  HostilePeer() : process_(node_peer("hostile_http.js")), port_(process_.port()) {}
  int port() const { return port_; }
  // The base address of one behaviour ("huge", "deep", "drip", "silent"); API paths go after it.
  std::string base(const std::string& behaviour) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + behaviour;
  }

 private:
  PeerProcess process_;
  int port_ = 0;
};

}  // namespace varnisk::testing
