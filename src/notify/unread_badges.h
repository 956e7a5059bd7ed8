#pragma once
// The unread count and where it shows: read from the server's badges (or the
// activity count), kept in the State, and shown in the tray tooltip and main
// window title and as the unread mark on the tray icon and the launcher.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/hub_port.h"
#include "state/state.h"

namespace varnisk::notify {

inline constexpr std::uint32_t kUnreadMax = 99999;

// Where the unread count shows: tray tooltip and main window title, and the
// unread mark on the tray icon and the launcher.
class UnreadIndicators {
 public:
  virtual ~UnreadIndicators() = default;
  virtual void update_tray_tooltip(const std::string& text) = 0;
  virtual void update_taskbar_overlay(std::uint32_t count) = 0;
};

// The badges, else the activity count; failures keep the previous count.
void refresh_badges(net::HubPort& hub, state::State& state, UnreadIndicators& indicators);

// The one way the unread count changes; the mark is redrawn only when it crosses zero.
void set_unread_count(state::State& state, std::uint32_t count, UnreadIndicators& indicators);
// "{brand}" at zero, else "{brand} — {count} {unread}".
std::string unread_title(const std::string& brand, std::uint32_t count, std::uint8_t lang);
// Adds the present positive counters of the shell's badges, clamped to 0..99999.
Result<std::uint32_t> read_badge_total(std::string_view body);
Result<std::uint32_t> read_activity_unread(std::string_view body);

}  // namespace varnisk::notify
