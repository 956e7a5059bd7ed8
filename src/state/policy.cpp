/*
 * Decodes the machine policy and settles what applies where it meets the user's settings. Loading
 * turns a missing or faulty file into the default record and passes the server through the
 * caller's normaliser. The remaining functions work out their answer on each call, reading the
 * policy directly and the user's settings through their mutex.
 */
#include "state/policy.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "state/state.h"

namespace varnisk::state {
namespace {

// No call is checked by itself: `read_managed` asks the reader for its status once, after the last
// field.
void read_managed_fields(core::FieldReader& r, Managed& m) {
  r.optional_text("server", m.server);
  r.boolean("lock_server", m.lock_server);
  r.optional_text("channel", m.channel);
  r.boolean("disable_auto_update", m.disable_auto_update);
  r.optional_text("proxy", m.proxy);
  r.optional_text("no_proxy", m.no_proxy);
  r.optional_text("ca_file", m.ca_file);
  r.optional_boolean("notifications", m.notifications);
  r.optional_boolean("notification_previews", m.notification_previews);
  r.boolean("disable_sync", m.disable_sync);
  r.optional_u32("sync_max_up_kbps", m.sync_max_up_kbps);
  r.optional_u32("sync_max_down_kbps", m.sync_max_down_kbps);
  r.text_list("sync_allowed_roots", m.sync_allowed_roots);
  r.text_list("sync_ignore", m.sync_ignore);
  r.boolean("disable_file_open", m.disable_file_open);
  r.optional_boolean("autostart", m.autostart);
  r.optional_boolean("memory_saver", m.memory_saver);
  r.boolean("disable_multi_account", m.disable_multi_account);
  r.optional_boolean("sync_watcher", m.sync_watcher);
  r.optional_text("pac_url", m.pac_url);
  r.boolean("update_from_server_only", m.update_from_server_only);
}

}  // namespace

Result<Managed> read_managed(std::string_view bytes) {
  Result<core::Json> document = core::parse_strict_json(bytes);
  if (!document) return fail(document.error());
  Managed managed;
  core::FieldReader reader(*document);
  read_managed_fields(reader, managed);
  if (Status status = reader.status(); !status) return fail(status.error());
  return managed;
}

Managed load_managed(const std::filesystem::path& path, const ServerNormalizer& normalize_server) {
  // The policy file may be a symbolic link: this read asks for links to be followed.
  Result<std::string> bytes = core::read_whole_file(path, core::kMaxDataFileBytes, core::LinkAtName::Follow);
  if (!bytes) return Managed{};
  Result<Managed> read = read_managed(*bytes);
  if (!read) return Managed{};
  Managed managed = std::move(read).value();
  // A rejected address leaves the server unset, and `policy_locks_server` is then false even if
  // the file sets `lock_server`.
  if (managed.server) managed.server = normalize_server(*managed.server);
  return managed;
}

bool policy_locks_server(const Managed& managed) { return managed.lock_server && managed.server.has_value(); }

bool memory_saver_effective(const State& state) {
  // Tests whether the policy has a value, not what it is: a policy of false overrides a user's
  // true.
  if (state.managed.memory_saver) return *state.managed.memory_saver;
  return state.settings.with([](const Settings& s) { return s.memory_saver; });
}

std::uint32_t effective_sync_limit(std::optional<std::uint32_t> cap, std::uint32_t user_kbps) {
  if (!cap || *cap == 0) return user_kbps;
  // A cap of 500 gives 500 for a user limit of 0, 200 for 200 and 500 for 800. The test for 0 is
  // needed because the minimum of 500 and 0 would be 0, which means no limit.
  return user_kbps == 0 ? *cap : std::min(*cap, user_kbps);
}

bool policy_fixes_proxy(const Managed& managed) { return managed.proxy && !managed.proxy->empty(); }

std::optional<std::string> policy_pac_url(const Managed& managed) {
  // A fixed proxy wins over a script, so `pac_url` is not looked at when both are set.
  if (policy_fixes_proxy(managed) || !managed.pac_url) return std::nullopt;
  std::string_view trimmed = core::trim_ascii_white_space(*managed.pac_url);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the policy's string; the caller gets a copy of its own.
  return std::string(trimmed);
}

std::string effective_update_channel(const State& state) {
  if (state.managed.channel) return *state.managed.channel;
  std::optional<std::string> user = state.settings.with([](const Settings& s) { return s.channel; });
  // Only an absent channel becomes "stable"; an empty one from the user is returned as it is.
  return user.value_or("stable");
}

}  // namespace varnisk::state
