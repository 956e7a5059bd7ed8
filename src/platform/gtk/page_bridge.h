#pragma once
// The scripts that carry page commands to the program.
//
// Every frame gets `window.__varniskTransport` (the transport hook of the page
// API: request text in, promise of the reply text out). It posts calls to the
// top frame, where a bridge in an isolated world - out of
// the pages' reach - forwards them to the program together with the calling
// frame's origin as the engine reports it (MessageEvent.origin) and whether the
// caller is the top frame itself. Pages can neither call the program's message
// handler directly nor choose the origin it sees.
#include <string_view>

namespace varnisk::platform::gtk {

inline constexpr std::string_view kBridgeWorld = "varnisk-bridge";
inline constexpr std::string_view kBridgeHandler = "varniskBridge";

std::string_view transport_script();
std::string_view bridge_script();

}  // namespace varnisk::platform::gtk
