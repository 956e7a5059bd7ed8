#pragma once
// The connection state of the active account's event stream.
#include <string_view>

namespace varnisk::state {

enum class ConnState { idle, connecting, connected, offline, signed_out };

constexpr std::string_view conn_state_name(ConnState state) {
  switch (state) {
    case ConnState::idle: return "idle";
    case ConnState::connecting: return "connecting";
    case ConnState::connected: return "connected";
    case ConnState::offline: return "offline";
    case ConnState::signed_out: return "signed_out";
  }
  return "idle";
}

}  // namespace varnisk::state
