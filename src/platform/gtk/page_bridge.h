#pragma once
// The scripts that carry page commands to the program.
//
// Every frame gets `window.__varniskTransport` (the transport hook of the page
// API: request text in, promise of the reply text out). A call and its reply
// stay inside the calling frame: they are posted to the frame's own window,
// where the frame's bridge in an isolated world - out of the pages' reach -
// forwards the call to the program with the frame's origin, whether it is the
// top frame, and whether every frame above it has that same origin. Pages can
// neither call the program's message handler directly nor choose what it is
// told, and no other frame sees or answers the traffic.
#include <string_view>

namespace varnisk::platform::gtk {

inline constexpr std::string_view kBridgeWorld = "varnisk-bridge";
inline constexpr std::string_view kBridgeHandler = "varniskBridge";

std::string_view transport_script();
std::string_view bridge_script();

}  // namespace varnisk::platform::gtk
