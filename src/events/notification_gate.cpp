/*
 * Reads the server's preference and conversation records from JSON and decides whether a notice is
 * shown and whether it sounds. Text goes through the strict parser into read_server_prefs, and
 * each record is walked by read_members, which passes values to small typed readers and stops at
 * the first error. notification_gate then combines the resulting ServerPrefs with the local
 * switches and asks quiet_hours_active about the current time. The functions keep no state of
 * their own between calls; the time is passed in.
 */
#include "events/notification_gate.h"

#include <charconv>
#include <limits>

#include <date/date.h>
#include <date/tz.h>

#include "core/local_time.h"

namespace varnisk::events {
namespace {

using core::Json;

std::string type_error(std::string_view record) {
  return "invalid type: expected struct " + std::string(record);
}

// Walks a record given as an object (by name) or an array (in member order).
// `read` gets each present member's value; missing members keep their defaults.
template <typename Read>
Status read_members(const Json& value, std::string_view record, const std::vector<std::string_view>& names,
                    Read&& read) {
  // Object members that are not in `names` are ignored, so additional fields from the server do no
  // harm to reading.
  if (value.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto it = value.find(std::string(names[i]));
      if (it == value.end()) continue;
      if (auto s = read(i, *it); !s) return s;
    }
    return {};
  }
  if (value.is_array()) {
    // A shorter array is fine and leaves the rest at their defaults: [false] for a ModulePref
    // turns off system and keeps sound true. A longer one is refused.
    if (value.size() > names.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in struct " +
                  std::string(record));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto s = read(i, value[i]); !s) return s;
    }
    return {};
  }
  return fail(type_error(record));
}

Status read_bool(const Json& v, bool& out, std::string_view record) {
  // Nothing is converted: 1, "true" and null are all errors, and `out` keeps its value then.
  if (!v.is_boolean()) return fail(type_error(record) + ": expected a boolean");
  out = v.get<bool>();
  return {};
}

Status read_text(const Json& v, std::string& out, std::string_view record) {
  if (!v.is_string()) return fail(type_error(record) + ": expected a string");
  out = v.get<std::string>();
  return {};
}

Status read_days(const Json& v, std::vector<std::int64_t>& out) {
  if (!v.is_array()) return fail(type_error("Quiet") + ": expected a sequence");
  out.clear();
  for (const auto& day : v) {
    // is_number_integer is true for unsigned values too, so the second test sends those to the
    // range check below: -1 is taken here, 6 there. Weekday range is not checked; a 9 is stored
    // and matches no day.
    if (day.is_number_integer() && !day.is_number_unsigned()) out.push_back(day.get<std::int64_t>());
    else if (day.is_number_unsigned() && day.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      out.push_back(static_cast<std::int64_t>(day.get<std::uint64_t>()));
    else return fail(type_error("Quiet") + ": expected i64");
  }
  return {};
}

Result<ModulePref> read_module_pref(const Json& value) {
  ModulePref pref;
  auto s = read_members(value, "ModulePref", {"system", "sound"}, [&](std::size_t i, const Json& v) {
    return read_bool(v, i == 0 ? pref.system : pref.sound, "ModulePref");
  });
  if (!s) return fail(s.error());
  return pref;
}

Result<Quiet> read_quiet(const Json& value) {
  Quiet q;
  auto s = read_members(value, "Quiet", {"enabled", "from", "to", "tz", "days"}, [&](std::size_t i, const Json& v) {
    // The case numbers are positions in the name list above, which is also the array form's member
    // order. Changing one means changing the other.
    switch (i) {
      case 0: return read_bool(v, q.enabled, "Quiet");
      case 1: return read_text(v, q.from, "Quiet");
      case 2: return read_text(v, q.to, "Quiet");
      case 3: return read_text(v, q.tz, "Quiet");
      default: return read_days(v, q.days);
    }
  });
  if (!s) return fail(s.error());
  return q;
}

Status read_modules(const Json& v, std::map<std::string, ModulePref>& out) {
  // Unlike the records, the module map has no array form, since its keys are the module names.
  if (!v.is_object()) return fail(type_error("ServerPrefs") + ": expected a map");
  for (const auto& [key, item] : v.items()) {
    auto pref = read_module_pref(item);
    if (!pref) return fail(pref.error());
    out[key] = *pref;
  }
  return {};
}

Status read_optional_bool(const Json& v, std::optional<bool>& out) {
  // Null is accepted here and means "not set", whereas the plain readers reject it.
  if (v.is_null()) { out.reset(); return {}; }
  bool b = false;
  if (auto s = read_bool(v, b, "Conv"); !s) return s;
  out = b;
  return {};
}

Status read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) { out.reset(); return {}; }
  std::string t;
  if (auto s = read_text(v, t, "Conv"); !s) return s;
  out = std::move(t);
  return {};
}

std::optional<int> parse_signed_part(std::string_view part) {
  std::string_view digits = part;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A sign with no digits is refused just like an empty part; "+7" gives 7 and "-0" gives 0.
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Clamping in each round keeps the value at 1000009 or less before the next clamp, so a digit
    // string of any length cannot overflow.
    if (value > 100000) value = 100000;  // anything this large is out of range anyway
  }
  return static_cast<int>(negative ? -value : value);
}

struct LocalTime {
  int minutes;  // since midnight
  int weekday;  // 0 = Sunday
};

// The zone named by `tz`, else the system zone, else UTC.
LocalTime local_time_in(std::string_view tz, std::chrono::system_clock::time_point now) {
  const date::time_zone* zone = nullptr;
  if (!tz.empty()) {
    // locate_zone throws for a name it does not know; that must not end the event, so the fallback
    // zone is used.
    try { zone = date::locate_zone(tz); } catch (const std::exception&) { zone = nullptr; }
  }
  if (zone == nullptr) zone = core::system_time_zone();
  const date::local_seconds local = core::local_seconds_in(zone, now);
  // Rounding down to the local day keeps the remainder from 0 to 1439 minutes: 23:45:30 gives
  // 1425, the seconds being cut off.
  const auto day = date::floor<date::days>(local);
  const auto since_midnight = std::chrono::duration_cast<std::chrono::minutes>(local - day);
  const date::weekday wd{day};
  return {static_cast<int>(since_midnight.count()), static_cast<int>(wd.c_encoding())};
}

}  // namespace

Result<ServerPrefs> read_server_prefs(const Json& value) {
  ServerPrefs p;
  auto s = read_members(value, "ServerPrefs", {"modules", "quiet", "sound", "previews"},
                        [&](std::size_t i, const Json& v) -> Status {
                          switch (i) {
                            case 0: return read_modules(v, p.modules);
                            case 1: {
                              auto q = read_quiet(v);
                              if (!q) return fail(q.error());
                              p.quiet = std::move(*q);
                              return {};
                            }
                            case 2: return read_bool(v, p.sound, "ServerPrefs");
                            default: return read_bool(v, p.previews, "ServerPrefs");
                          }
                        });
  if (!s) return fail(s.error());
  return p;
}

Result<Conv> read_conv(const Json& value) {
  Conv c;
  bool has_id = false;
  auto s = read_members(value, "Conv", {"id", "name", "kind", "notify", "notifyAll", "mutedUntil"},
                        [&](std::size_t i, const Json& v) -> Status {
                          switch (i) {
                            // Set before the value is read, so an id of the wrong type is reported
                            // as a type error and not as missing.
                            case 0: has_id = true; return read_text(v, c.id, "Conv");
                            case 1: return read_text(v, c.name, "Conv");
                            case 2: return read_text(v, c.kind, "Conv");
                            case 3: return read_text(v, c.notify, "Conv");
                            case 4: return read_optional_bool(v, c.notify_all);
                            default: return read_optional_text(v, c.muted_until);
                          }
                        });
  if (!s) return fail(s.error());
  // In an array the id comes first, so only an empty array can lack it, which is why that message
  // says length 0.
  if (!has_id) {
    static const std::string missing_in_array = "invalid length 0, expected struct Conv";
    static const std::string missing_in_object = "missing field `id`";
    return fail(value.is_array() ? missing_in_array : missing_in_object);
  }
  return c;
}

Result<ServerPrefs> parse_server_prefs(std::string_view text) {
  core::StrictJsonOptions options;
  // The module map keeps the later of two equal keys; members of the records do not.
  options.last_duplicate_wins = [](const std::vector<std::string>& path) {
    // Path "0" is the module map in the array form, where it is the first member. The size test
    // limits the exception to the map itself: "sound" given twice inside one module stays an
    // error.
    return path.size() == 1 && (path[0] == "modules" || path[0] == "0");
  };
  auto json = core::parse_strict_json(text, options);
  if (!json) return fail(json.error());
  return read_server_prefs(*json);
}

std::optional<int> parse_quiet_time(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // "7:05" gives 425. "24:00" fails the range check, and "7:05:30" fails because the second colon
  // is not a digit.
  const auto hour = parse_signed_part(text.substr(0, colon));
  const auto minute = parse_signed_part(text.substr(colon + 1));
  if (!hour || !minute) return std::nullopt;
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return *hour * 60 + *minute;
}

bool quiet_hours_active(const Quiet& quiet, std::chrono::system_clock::time_point now) {
  if (!quiet.enabled) return false;
  const auto from = parse_quiet_time(quiet.from);
  const auto to = parse_quiet_time(quiet.to);
  // Unreadable or equal times mean no quiet hours, not a whole quiet day.
  if (!from || !to || *from == *to) return false;
  const LocalTime local = local_time_in(quiet.tz, now);
  const int t = local.minutes;
  const bool over_midnight = *from > *to;
  // The day list names the day on which the quiet period starts. For 22:00 to 07:00 on Tuesday at
  // 02:00, t is 120 and below 420, so the day is (2 + 6) % 7 = 1, Monday.
  const int start_day = (over_midnight && t < *to) ? (local.weekday + 6) % 7 : local.weekday;
  if (!quiet.days.empty() &&
      std::find(quiet.days.begin(), quiet.days.end(), static_cast<std::int64_t>(start_day)) == quiet.days.end()) {
    return false;
  }
  // The start minute is quiet and the end minute is not. Over midnight the two halves are joined
  // with "or", since no single minute lies in both.
  return over_midnight ? (t >= *from || t < *to) : (*from <= t && t < *to);
}

// Runs the full check for its side effect and drops the answer. Disabled hours or unreadable times
// return before the zone lookup, so nothing is loaded for them.
void prepare_quiet_hours(const Quiet& quiet, std::chrono::system_clock::time_point now) {
  (void)quiet_hours_active(quiet, now);
}

// Local switches and own_dnd come first and end with neither show nor sound. After that a single
// "no" from quiet hours, the module, the server or the local switch mutes the sound, but quiet
// hours never hide a notice. A module without an entry counts as on. Sound can be true while show
// is false, so a caller has to test show first.
GateDecision notification_gate(const LocalSwitches& local, bool own_dnd, const ServerPrefs& server,
                               std::chrono::system_clock::time_point now, std::string_view local_key,
                               std::string_view server_key) {
  if (!local.enabled) return {false, false};
  if (const auto it = local.modules.find(std::string(local_key)); it != local.modules.end() && !it->second) {
    return {false, false};
  }
  if (own_dnd) return {false, false};
  const auto entry = server.modules.find(std::string(server_key));
  const bool has_entry = entry != server.modules.end();
  const bool show = !has_entry || entry->second.system;
  bool sound = !quiet_hours_active(server.quiet, now);
  if (has_entry && !entry->second.sound) sound = false;
  if (!server.sound) sound = false;
  if (!local.sound) sound = false;
  return {show, sound};
}

}  // namespace varnisk::events
