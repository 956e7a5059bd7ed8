// The settings, about and brand views: objects written key by key in a fixed order.
#include <boost/beast/core/detail/base64.hpp>

#include "commands/account_commands.h"
#include "commands/sync_commands.h"
#include "core/machine.h"
#include "core/text.h"
#include "platform/credential_store.h"
#include "state/conn_state.h"
#include "state/update_status.h"

namespace varnisk::commands {
namespace {

// An absent value is written as null, so the key is present in the answer either way.
AnswerJson optional_json(const std::optional<std::string>& value) {
  return value ? AnswerJson(*value) : AnswerJson(nullptr);
}
AnswerJson optional_json(const std::optional<bool>& value) { return value ? AnswerJson(*value) : AnswerJson(nullptr); }
AnswerJson optional_json(const std::optional<std::uint32_t>& value) {
  return value ? AnswerJson(*value) : AnswerJson(nullptr);
}

// A value set in the context wins; the machine is asked only when it is empty.
std::string machine_arch(const AccountContext& c) {
  if (!c.arch.empty()) return c.arch;
  return core::machine_arch();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  namespace b64 = boost::beast::detail::base64;
  // Room is made for the padded length first, then cut to what the encoder wrote: 4 bytes need 8
  // characters, and no bytes give an empty string.
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

AnswerJson notifications_json(const state::NotifPrefs& prefs) {
  // Made an object at once, so that preferences without modules give {} and not null.
  AnswerJson modules = AnswerJson::object();
  for (const auto& [key, on] : prefs.modules) modules[key] = on;  // std::map: ascending keys
  AnswerJson out;
  out["enabled"] = prefs.enabled;
  out["modules"] = std::move(modules);
  out["sound"] = prefs.sound;
  return out;
}

}  // namespace

AnswerJson brand_view(AccountContext& c) {
  const auto server = state::server_base_url(c.state);
  std::optional<std::string> icon;
  if (server) {
    // Only a logo already in the cache is used, so building the view starts no download; until
    // there is one the icon is null. The image travels inside the answer as a data URL.
    if (auto logo = c.brand_logos.cached_logo(*server)) icon = "data:image/png;base64," + base64(*logo);
  }
  AnswerJson out;
  out["name"] = c.state.brand_title.copy();
  out["icon"] = optional_json(icon);
  out["server"] = optional_json(server);
  return out;
}

AnswerJson settings_view(AccountContext& c) {
  // Works on a copy, so the settings are not held while the store and the other parts are asked.
  const auto settings = c.state.settings.copy();
  const auto& managed = c.state.managed;
  const auto server = state::server_base_url(c.state);
  const auto notifier = notify::toast_backend(c.notices);
  // Without a toast backend the default capabilities stand in.
  const auto [native_actions, inline_reply] = notifier ? notifier->backend().capabilities() : notify::ToastCapabilities{};
  const bool autostart = c.autostart.enabled();

  // Whether each account has a token comes from what the store already knows: the view runs
  // on the main thread, and a keyring that does not answer must never hold it. Accounts the
  // store has not seen yet are looked up in the background for the next view.
  AnswerJson accounts = AnswerJson::array();
  std::vector<std::string> unknown;
  for (const auto& account : settings.accounts) {
    // Three outcomes: true, false, or none when the store has not seen the account. With no store
    // at all the answer is false, so nothing is queued for a look-up that could not succeed.
    const auto stored = c.state.secrets ? c.state.secrets->token_known(account.server) : std::optional<bool>(false);
    if (!stored) unknown.push_back(account.server);
    AnswerJson entry;
    entry["server"] = account.server;
    entry["user_name"] = optional_json(account.user_name);
    entry["org_name"] = optional_json(account.org_name);
    // `server` is optional: with none set the comparison is false, and no account is marked
    // active.
    entry["active"] = server == account.server;
    // An account still unknown is shown as not linked for now; a later view can correct it.
    entry["linked"] = stored.value_or(false);
    accounts.push_back(std::move(entry));
  }
  if (!unknown.empty()) c.token_presence.learn(std::move(unknown));

  AnswerJson sync;
  std::string device;
  bool linked = false;
  std::string connection;
  bool memory_saver = false;
  // These values are read within one callback on the session slot, so that the link state,
  // connection and sync status describe the same session.
  c.sessions.slot().running.with([&](const std::shared_ptr<session::AccountSession>& running) {
    linked = running != nullptr;
    connection = state::conn_state_name(c.state.conn_state.copy());
    memory_saver = state::memory_saver_effective(c.state);
    sync = write_sync_status(c.sync.statuses());
    device = c.device_name.device_name();
  });

  AnswerJson out;
  out["server"] = optional_json(server);
  out["locked"] = state::policy_locks_server(managed);
  out["channel"] = state::effective_update_channel(c.state);
  out["version"] = c.version;
  out["autostart"] = autostart;
  // Tells only whether the policy decides this setting; the value in force is in "autostart". The
  // notification keys below differ: they pass on the policy's own value, with null when it is
  // silent.
  out["autostart_managed"] = managed.autostart.has_value();
  out["self_update"] = true;
  out["platform"] = "linux";
  out["linked"] = linked;
  out["connection"] = connection;
  out["native_actions"] = native_actions;
  out["inline_reply"] = inline_reply;
  out["notifications"] = notifications_json(settings.notifications);
  out["notifications_managed"] = optional_json(managed.notifications);
  out["previews_managed"] = optional_json(managed.notification_previews);
  out["memory_saver"] = memory_saver;
  out["memory_saver_managed"] = managed.memory_saver.has_value();
  out["accounts"] = std::move(accounts);
  // The same two conditions make add_account answer "locked"; keep them in step, or pages would
  // offer an action that is refused.
  out["multi_account"] = !managed.disable_multi_account && !state::policy_locks_server(managed);
  out["file_open"] = !managed.disable_file_open;
  out["office_folder"] = optional_json(settings.office.folder_name);
  out["sync"] = std::move(sync);
  out["sync_enabled"] = !managed.disable_sync;
  out["sync_up_kbps"] = settings.sync.up_kbps;
  out["sync_down_kbps"] = settings.sync.down_kbps;
  // Null means that the policy sets no ceiling, which is not the same as a ceiling of 0.
  out["sync_max_up_kbps"] = optional_json(managed.sync_max_up_kbps);
  out["sync_max_down_kbps"] = optional_json(managed.sync_max_down_kbps);
  out["associations"] = {"docx", "xlsx", "pptx", "odt", "ods", "odp", "csv", "md"};
  out["device_name"] = device;
  return out;
}

AnswerJson about_view(AccountContext& c) {
  const auto server = state::server_base_url(c.state);
  std::optional<std::string> user;
  if (server) {
    // The return type is spelled out because the two returns, an optional name and nullopt, have
    // different types. No matching account gives null, as does one without a name.
    user = c.state.settings.with([&](const state::Settings& s) -> std::optional<std::string> {
      for (const auto& account : s.accounts) {
        if (account.server == *server) return account.user_name;
      }
      return std::nullopt;
    });
  }
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as absent instead of throwing. This
  // reports that the file exists, not that its content was accepted.
  const bool managed_file = !c.managed_path.empty() && std::filesystem::exists(c.managed_path, ec);

  AnswerJson out;
  out["version"] = c.version;
  out["platform"] = "linux";
  out["arch"] = machine_arch(c);
  out["brand"] = brand_view(c);
  out["channel"] = state::effective_update_channel(c.state);
  out["user"] = optional_json(user);
  out["connection"] = state::conn_state_name(c.state.conn_state.copy());
  // Folder names on Linux may hold any bytes, while JSON text must be valid UTF-8.
  out["data_dir"] = core::to_valid_utf8(c.state.data_dir.string());
  out["managed"] = managed_file;
  out["self_update"] = true;
  // Parsed back from its text so that the status is nested as JSON instead of appearing as a
  // quoted string.
  out["update"] = AnswerJson::parse(state::serialize_update_status(c.state.update_status.copy()));
  return out;
}

}  // namespace varnisk::commands
