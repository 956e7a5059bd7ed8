/*
 * NotifyAction is the contract between the routing decision and the code that performs it: a new
 * kind of action needs a struct, a place in the variant and handling wherever the variant is
 * visited. The action structs are values that compare member by member, so whole action lists can
 * be compared directly. RouteContext differs: it partly borrows its data and is meant for one
 * call.
 */
#pragma once
// Turns one server event into the ordered list of things to do. A pure decision:
// no I/O, no logging, no state change; the executor carries the actions out.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "events/notification.h"
#include "events/notification_gate.h"
#include "events/toast_text.h"

namespace varnisk::events {

// notification.key and dedup_key can differ: chat messages share one key per conversation but have
// a dedup_key per message.
struct Show {
  Notification notification;
  std::string dedup_key;
  NotificationContext context;
  bool operator==(const Show&) const = default;
};
// caller is the finished display line, already cleaned and cut, and may include a meeting title.
// video stays false for meetings.
struct IncomingCall {
  std::string id;
  std::string caller;
  bool video = false;
  bool waiting = false;
  bool meeting = false;
  bool operator==(const IncomingCall&) const = default;
};
struct CallGone {
  std::string id;
  bool operator==(const CallGone&) const = default;
};
struct RefreshBadges {
  bool operator==(const RefreshBadges&) const = default;
};
struct ReplacePrefs {
  ServerPrefs prefs;
  bool operator==(const ReplacePrefs&) const = default;
};
struct SetDnd {
  bool dnd = false;
  bool operator==(const SetDnd&) const = default;
};
struct ConversationsStale {
  bool operator==(const ConversationsStale&) const = default;
};

// The router builds this only with a seq above 0.
struct WithdrawChat {
  std::string conversation_id;
  std::int64_t seq = 0;
  bool operator==(const WithdrawChat&) const = default;
};
struct WithdrawMessage {
  std::string conversation_id;
  std::string message_id;
  bool operator==(const WithdrawMessage&) const = default;
};
struct WithdrawActivity {
  std::vector<std::string> ids;  // at most 500
  // May be set together with ids; the router doesn't clear the list.
  bool all = false;
  bool operator==(const WithdrawActivity&) const = default;
};
using WithdrawTarget = std::variant<WithdrawChat, WithdrawMessage, WithdrawActivity>;
struct Withdraw {
  WithdrawTarget target;
  bool operator==(const Withdraw&) const = default;
};

using NotifyAction =
    std::variant<Show, IncomingCall, CallGone, RefreshBadges, ReplacePrefs, SetDnd, ConversationsStale, Withdraw>;

// What the router reads besides the event; built per event by the executor.
struct RouteContext {
  std::chrono::system_clock::time_point now;
  // This view and the two references below own nothing, so what they refer to must outlive the
  // routing call.
  std::string_view user_id;
  const ServerPrefs& server_prefs;
  const std::map<std::string, Conv>& conversations;
  LocalSwitches notif_prefs;
  std::uint8_t lang = 0;
  bool previews_allowed = true;
  bool own_dnd = false;
  TextLookup text;
};

std::vector<NotifyAction> route_server_event(std::string_view type, const core::Json& payload, bool replayed,
                                             const RouteContext& ctx);

}  // namespace varnisk::events
