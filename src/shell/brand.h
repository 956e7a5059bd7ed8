#pragma once
// The organisation's brand on the desktop: the cached brand of the effective
// server applied at start and after a server change, and the refresh of what
// shows it (tray tooltip and main window title, tray icon and window icon).
#include <optional>
#include <string>

#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "state/state.h"

namespace varnisk::shell {

// The brand cached for the effective server: title, icon and toast logo, then
// the indicators. Without an effective server nothing changes; without a cache
// entry the title and icon stay as they are.
void apply_brand(state::State& state, notify::NotificationCenter& notices, notify::UnreadIndicators& indicators);

// Back to the program's own title and icon; the web application has left the main window.
void reset_brand(state::State& state);

// The brand the web application reported from the main window: its title and icon, and the
// application now takes in-page navigation there.
void record_reported_brand(state::State& state, const std::string& title, std::optional<state::BrandIcon> icon);

// Tooltip and title from the brand title and the unread count; icons from the brand icon.
void show_brand(const state::State& state, notify::UnreadIndicators& indicators);

}  // namespace varnisk::shell
