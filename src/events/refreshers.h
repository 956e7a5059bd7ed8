#pragma once
// The periodic refreshes of a session: the server's notification preferences
// and the own do-not-disturb presence, the conversation list, and the unread
// count. Failures keep the previous values and are not logged.
#include <cstdint>
#include <memory>
#include <string>

#include "events/event_session.h"

namespace varnisk::events {

inline constexpr std::uint32_t kUnreadMax = 99999;

// Where the unread count shows: tray tooltip and main window title, and the
// unread mark on the tray icon and the launcher.
class UnreadIndicators {
 public:
  virtual ~UnreadIndicators() = default;
  virtual void update_tray_tooltip(const std::string& text) = 0;
  virtual void update_taskbar_overlay(std::uint32_t count) = 0;
};

void refresh_notify_settings(EventSession& session);
void refresh_conversations(EventSession& session);
void refresh_badges(HubPort& hub, state::State& state, UnreadIndicators& indicators);

// The one way the unread count changes; the mark is redrawn only when it crosses zero.
void set_unread_count(state::State& state, std::uint32_t count, UnreadIndicators& indicators);
// "{brand}" at zero, else "{brand} — {count} {unread}".
std::string unread_title(const std::string& brand, std::uint32_t count, std::uint8_t lang);
// Adds the present positive counters of the shell's badges, clamped to 0..99999.
Result<std::uint32_t> read_badge_total(std::string_view body);
Result<std::uint32_t> read_activity_unread(std::string_view body);

}  // namespace varnisk::events
