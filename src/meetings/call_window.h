#pragma once
// The incoming-call window "call-{id}": a small always-on-top window on the
// local page "call.html" whose buttons answer or decline through call_action.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/event_surfaces.h"
#include "platform/desktop.h"
#include "platform/window_placement.h"

namespace varnisk::meetings {

inline constexpr int kCallWindowWidth = 360;
inline constexpr int kCallWindowHeight = 150;
inline constexpr std::size_t kCallerQueryLimit = 120;
inline constexpr std::size_t kCallerTitleLimit = 60;
inline constexpr std::size_t kCallLabelLimit = 80;
inline constexpr std::size_t kCallLabelCount = 8;

std::string call_window_label(const std::string& call_id);
// The page's query: id, caller, video, lang, ring (only when ringing), then "l_{key}" per label.
std::string call_window_query(const shell::CallInfo& info);
// "{incoming label, else Varnisk Hub} — {first 60 characters of the caller}".
std::string call_window_title(const shell::CallInfo& info);
// 20 pixels from the right edge and 60 above the bottom of the primary display, in logical
// pixels; none when no primary display is known (the window system places it then).
std::optional<platform::LogicalPoint> call_window_position(const std::vector<platform::DisplayInfo>& displays);

// "invalid call" for a bad id; an open window for the id is only brought forward.
Status open_call_window(platform::Desktop& desktop, const platform::WindowPlacement& placement,
                        const shell::CallInfo& info);
// Requests a close of the call's window as the user would; nothing for a bad id or no window.
void close_incoming_call_window(platform::Desktop& desktop, const std::string& call_id);

}  // namespace varnisk::meetings
