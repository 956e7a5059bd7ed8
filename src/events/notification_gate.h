#pragma once
// What the server keeps about the user's notifications (per-module switches,
// quiet hours, sound, previews) and about one chat conversation, and the gate
// that combines them with the local switches into "show" and "sound".
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace varnisk::events {

struct ModulePref {
  bool system = true;
  bool sound = true;
  bool operator==(const ModulePref&) const = default;
};

struct Quiet {
  bool enabled = false;
  std::string from;
  std::string to;
  std::string tz;
  std::vector<std::int64_t> days;  // 0 = Sunday ... 6 = Saturday; empty = every day
  bool operator==(const Quiet&) const = default;
};

struct ServerPrefs {
  std::map<std::string, ModulePref> modules;
  Quiet quiet;
  bool sound = true;
  bool previews = true;
  bool operator==(const ServerPrefs&) const = default;
};

struct Conv {
  std::string id;
  std::string name;
  std::string kind;
  std::string notify;
  std::optional<bool> notify_all;           // "notifyAll"
  std::optional<std::string> muted_until;   // "mutedUntil", RFC 3339
  bool operator==(const Conv&) const = default;
};

// The user's local notification switches, copied from the settings per event.
struct LocalSwitches {
  bool enabled = true;
  bool sound = true;
  std::map<std::string, bool> modules;
};

struct GateDecision {
  bool show = false;
  bool sound = false;
  bool operator==(const GateDecision&) const = default;
};

// Readers of the server's records, from an object by member name or an array in
// member order. Any error makes the whole record unreadable.
Result<ServerPrefs> read_server_prefs(const core::Json& value);
Result<Conv> read_conv(const core::Json& value);
// From response text: a member given twice is an error, except a module key
// given twice inside "modules", where the later value wins.
Result<ServerPrefs> parse_server_prefs(std::string_view text);

// "H:MM" style time to minutes since midnight.
std::optional<int> parse_quiet_time(std::string_view text);

bool quiet_hours_active(const Quiet& quiet, std::chrono::system_clock::time_point now);
// Loads what quiet_hours_active reads for these hours (the time-zone database, the
// zone's rules) when the preferences arrive, so no event waits for it later.
void prepare_quiet_hours(const Quiet& quiet, std::chrono::system_clock::time_point now);

GateDecision notification_gate(const LocalSwitches& local, bool own_dnd, const ServerPrefs& server,
                               std::chrono::system_clock::time_point now, std::string_view local_key,
                               std::string_view server_key);

}  // namespace varnisk::events
