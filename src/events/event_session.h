#pragma once
// What the event executor and the refreshers share for one running account
// session: fixed fields for the session's life, the router's mutable context
// behind one mutex, and the narrow services they call.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/guarded.h"
#include "events/notification_gate.h"
#include "net/hub_port.h"
#include "notify/notification_pipeline.h"
#include "shell/event_surfaces.h"
#include "state/settings.h"
#include "state/state.h"

namespace varnisk::events {

// A toast shown by this session, remembered so a later read or delete withdraws it.
struct ShownChatToast {
  std::string key;
  std::string message_id;
  std::int64_t seq = 0;
  bool operator==(const ShownChatToast&) const = default;
};

inline constexpr std::size_t kShownChatToastLimit = 512;
inline constexpr std::size_t kConversationLimit = 5000;

struct EventContext {
  ServerPrefs server_prefs;
  std::deque<ShownChatToast> shown_chat_toasts;
  std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at;
  std::map<std::string, Conv> conversations;
  bool own_dnd = false;
};

// The window side of the stream (the shell implements it), named as the executor uses it.
using shell::CallInfo;
using shell::EventSurfaces;

struct EventSession {
  state::State& state;
  notify::NotificationCenter& notices;
  std::shared_ptr<net::HubPort> hub;
  std::string user_id;
  std::filesystem::path avatar_dir;
  std::shared_ptr<core::Guarded<state::NotifPrefs>> notif_prefs;
  std::optional<bool> previews_policy;
  std::uint8_t lang = state::kEnglish;
  const core::Clock& clock;
  std::shared_ptr<EventSurfaces> surfaces;
  // Raises the feed position without forcing a write (payloads that carry "cursor" and "data").
  std::function<void(std::int64_t)> advance_cursor;
  // Which account this session is (server and user); every notice it shows carries it, so a
  // button pressed later acts only for that account.
  std::string account;
  core::Guarded<EventContext> ctx;
};

}  // namespace varnisk::events
