#pragma once
// Before the program commits to a server address it checks that something there
// accepts a TCP connection at all (no TLS, no HTTP): each resolved address gets its
// own limit, in the resolver's order.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/async_runtime.h"
#include "core/result.h"

namespace varnisk::commands {

inline constexpr std::chrono::seconds kProbeTimeout{5};

// Blocking: resolves and connects; "unreachable" when no address connects in time.
Status probe_server_reachable(const std::string& host, std::uint16_t port,
                              std::chrono::milliseconds per_address = kProbeTimeout);

// Runs the blocking probe on the runtime's blocking pool and waits for it; "invalid"
// for an address without a host.
Status probe_server(core::AsyncRuntime& runtime, std::string_view address);

}  // namespace varnisk::commands
