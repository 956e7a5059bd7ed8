/*
 * Turns the page's JSON object into a set of optional changes, then applies them in one pass.
 * Reading finishes before anything is changed, so a malformed field leaves all preferences as they
 * were. Applying goes from the shared settings to start at sign-in, the settings store, the
 * running session and finally the sync loop.
 */
#include "commands/prefs_commands.h"

#include <algorithm>

#include "core/json_fields.h"
#include "state/settings.h"

namespace varnisk::commands {
namespace {

bool known_module(const std::string& key) {
  return std::find(kNotificationModules.begin(), kNotificationModules.end(), key) != kNotificationModules.end();
}

// An empty optional means no change, so absent and null look alike to the caller. The nested
// reader starts from this key's path, and its status is checked here because the outer reader does
// not see its faults.
Result<std::optional<state::NotifPrefs>> read_notifications(core::FieldReader& reader) {
  const core::Json* value = reader.raw("notifications");
  if (!value || value->is_null()) return std::optional<state::NotifPrefs>{};
  if (!value->is_object()) return fail(reader.path_of("notifications") + ": expected an object");
  state::NotifPrefs prefs;
  core::FieldReader nested(*value, reader.path_of("notifications"));
  state::read_notif_prefs(nested, prefs);
  if (auto status = nested.status(); !status) return fail(status.error());
  // Module names outside the known list are dropped without an error, so the remaining switches
  // still take effect.
  std::erase_if(prefs.modules, [](const auto& entry) { return !known_module(entry.first); });
  return std::optional<state::NotifPrefs>(std::move(prefs));
}

}  // namespace

Result<PrefsInput> read_prefs_input(const core::Json& prefs) {
  if (!prefs.is_object()) return fail("expected an object");
  PrefsInput input;
  core::FieldReader reader(prefs);
  // Read first, so a fault in the notification switches is reported ahead of one in the plain
  // fields.
  auto notifications = read_notifications(reader);
  if (!notifications) return fail(notifications.error());
  input.notifications = std::move(*notifications);
  reader.optional_boolean("memory_saver", input.memory_saver);
  reader.optional_boolean("autostart", input.autostart);
  reader.optional_u32("sync_up_kbps", input.sync_up_kbps);
  reader.optional_u32("sync_down_kbps", input.sync_down_kbps);
  if (auto status = reader.status(); !status) return fail(status.error());
  return input;
}

Status set_desktop_prefs(PrefsContext& c, const PrefsInput& in) {
  // The lambda returns its own copy of the switches, taken in the same access that changed them,
  // so the session below receives exactly that state.
  const auto notifications = c.state.settings.with([&](state::Settings& s) {
    if (in.notifications) s.notifications = *in.notifications;
    if (in.memory_saver) s.memory_saver = *in.memory_saver;
    // Larger limits are lowered, not refused: 2000000 becomes 1000000, while 0 is stored as given.
    if (in.sync_up_kbps) s.sync.up_kbps = std::min(*in.sync_up_kbps, kMaxSyncKbps);
    if (in.sync_down_kbps) s.sync.down_kbps = std::min(*in.sync_down_kbps, kMaxSyncKbps);
    return s.notifications;
  });
  // The policy's choice of start at sign-in is applied at every start; the user's is dropped then.
  if (in.autostart && !c.state.managed.autostart) c.autostart.set(*in.autostart);
  // The result is only kept here; returning at once on failure would leave the session and sync on
  // the old values.
  const Status saved = state::store_settings(c.state);
  // The running session judges the next server event by the new switches.
  if (const auto session = c.sessions.running.copy(); session && session->notif_prefs) {
    session->notif_prefs->set(notifications);
  }
  c.sync.restart();
  // The new values hold for this run; the page learns that they will not outlive it.
  if (!saved) return fail("settings not saved: " + saved.error());
  return {};
}

void register_prefs_commands(Dispatcher& dispatcher, std::shared_ptr<PrefsContext> context) {
  dispatcher.register_command("set_desktop_prefs", [context](const CommandCall& call) -> Answer {
    auto prefs = call.args.any("prefs");
    if (!prefs) return fail(prefs.error());
    auto input = read_prefs_input(*prefs);
    if (!input) return fail(call.args.invalid("prefs", input.error()));
    if (auto done = set_desktop_prefs(*context, *input); !done) return fail(done.error());
    return answer_null();
  });
}

}  // namespace varnisk::commands
