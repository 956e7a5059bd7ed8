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
#include <cstddef>
#include <string_view>

namespace varnisk::platform::gtk {

inline constexpr std::string_view kBridgeWorld = "varnisk-bridge";
inline constexpr std::string_view kBridgeHandler = "varniskBridge";

// The longest call the program reads (bytes of the bridge's message; the bridge itself
// refuses a request text longer than this in characters before it leaves the page's
// process). The largest real call, a share panel's state, is 32 KiB.
inline constexpr std::size_t kMaxPageCallBytes = 1024 * 1024;
// What a call the program cannot read is answered.
inline constexpr std::string_view kInvalidCall = "invalid call";

std::string_view transport_script();
std::string_view bridge_script();

}  // namespace varnisk::platform::gtk
