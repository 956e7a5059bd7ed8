#pragma once
// "set_desktop_prefs": the desktop-settings page of the web application changes
// the program's own preferences (notification switches, memory saver, start at
// sign-in, sync bandwidth limits); what is given changes, the rest stays.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/json.h"
#include "session/session_slot.h"
#include "shell/start_at_sign_in.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"

namespace varnisk::commands {

inline constexpr std::uint32_t kMaxSyncKbps = 1000000;
inline constexpr std::array<std::string_view, 9> kNotificationModules = {
    "chat", "mentions", "mail", "calendar", "tasks", "approvals", "drive", "calls", "other"};

struct PrefsInput {
  std::optional<state::NotifPrefs> notifications;
  std::optional<bool> memory_saver;
  std::optional<bool> autostart;
  std::optional<std::uint32_t> sync_up_kbps;
  std::optional<std::uint32_t> sync_down_kbps;
  bool operator==(const PrefsInput&) const = default;
};

// Absent and null keys leave a value unset; another type fails with the reader's complaint.
Result<PrefsInput> read_prefs_input(const core::Json& prefs);

struct PrefsContext {
  state::State& state;
  session::SessionSlot& sessions;
  shell::StartAtSignIn& autostart;
  sync::SyncControl& sync;  // restarted with the new limits
};

// Changes, stores and applies; fails when the settings could not be written
// (the new values still hold in memory and are applied).
Status set_desktop_prefs(PrefsContext& context, const PrefsInput& input);

void register_prefs_commands(Dispatcher& dispatcher, std::shared_ptr<PrefsContext> context);

}  // namespace varnisk::commands
