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
#include "events/hub_port.h"
#include "events/notification_gate.h"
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
// The context's extra key that names the account a notice came from.
inline constexpr const char* kAccountExtra = "account";

struct EventContext {
  ServerPrefs server_prefs;
  std::deque<ShownChatToast> shown_chat_toasts;
  std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at;
  std::map<std::string, Conv> conversations;
  bool own_dnd = false;
};

// The incoming-call window's input.
struct CallInfo {
  std::string call_id;
  std::string caller;
  bool video = false;
  bool waiting = false;
  std::map<std::string, std::string> labels;  // "incoming", "answer", "video", "decline"
  std::string lang;
  bool ring = false;
  bool operator==(const CallInfo&) const = default;
};

// The window system and the runtime, as the executor sees them.
class EventSurfaces {
 public:
  virtual ~EventSurfaces() = default;
  // The main window exists and is visible, focused and not minimized.
  virtual bool main_window_in_front() = 0;
  virtual void open_call_window(const CallInfo& info) = 0;
  virtual void close_incoming_call_window(const std::string& call_id) = 0;
  // Runs a short task beside the connection task (avatar downloads).
  virtual void spawn(std::function<void()> task) = 0;
};

struct EventSession {
  state::State& state;
  std::shared_ptr<HubPort> hub;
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
