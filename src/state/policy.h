#pragma once
// The machine policy "desktop.json": what an administrator fixes for every user
// of the machine. Read once at set-up; a set value overrides the user's own
// setting, an unset one lets it apply. Any fault in the file means no policy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace varnisk::state {

class State;

struct Managed {
  std::optional<std::string> server;
  bool lock_server = false;
  std::optional<std::string> channel;
  bool disable_auto_update = false;
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
  std::optional<std::string> ca_file;
  std::optional<bool> notifications;  // three-state: unset lets the user's setting apply
  std::optional<bool> notification_previews;
  bool disable_sync = false;
  std::optional<std::uint32_t> sync_max_up_kbps;
  std::optional<std::uint32_t> sync_max_down_kbps;
  std::vector<std::string> sync_allowed_roots;
  std::vector<std::string> sync_ignore;
  bool disable_file_open = false;
  std::optional<bool> autostart;
  std::optional<bool> memory_saver;
  bool disable_multi_account = false;
  std::optional<bool> sync_watcher;
  std::optional<std::string> pac_url;
  bool update_from_server_only = false;
  bool operator==(const Managed&) const = default;
};

// The server-address rule of the account commands: the normalised address, or
// none when the rule rejects it.
using ServerNormalizer = std::function<std::optional<std::string>(std::string_view)>;

// Decodes one complete policy document (server left as written).
Result<Managed> read_managed(std::string_view bytes);

// The policy at `path`: the default record when the file is missing or faulty,
// silently; a server the normaliser rejects becomes unset, the rest stays.
Managed load_managed(const std::filesystem::path& path, const ServerNormalizer& normalize_server);

// The policy names a server and locks it: no user choice of server applies.
bool policy_locks_server(const Managed& managed);

// The policy's memory_saver when set, else the user's (under the settings mutex).
bool memory_saver_effective(const State& state);

// A policy cap on a user's bandwidth limit (0 = no limit): an unset or 0 cap
// leaves the user's limit; otherwise the cap, or the smaller one when the user
// has a limit of their own.
std::uint32_t effective_sync_limit(std::optional<std::uint32_t> cap, std::uint32_t user_kbps);

// The fixed proxy of the policy: set and not empty turns proxy scripts off.
bool policy_fixes_proxy(const Managed& managed);

// The policy's proxy script location (pac_url trimmed) when no fixed proxy is
// in force and it is not empty; none lets the user's own proxy setup decide.
std::optional<std::string> policy_pac_url(const Managed& managed);

// The update channel: the policy's when set (even empty), else the user's, else "stable".
std::string effective_update_channel(const State& state);

}  // namespace varnisk::state
