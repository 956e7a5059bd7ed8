/*
 * Loads, tidies, encodes and saves the user's settings. Loading tries the main file, then its
 * backup, then falls back to defaults, and puts the account list in order before handing it out.
 * Saving copies the settings under their mutex, encodes the copy and writes it atomically with a
 * backup. Decoding and encoding mirror each other record by record, so a new field needs a line on
 * both sides or it is lost on the next save and load.
 */
#include "state/settings.h"

#include <algorithm>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "state/state.h"

namespace varnisk::state {
namespace {

using core::FieldReader;
using OrderedJson = nlohmann::ordered_json;

void read_account(FieldReader& r, Account& a) {
  r.required_text("server", a.server);
  r.optional_text("user_id", a.user_id);
  r.optional_text("user_name", a.user_name);
  r.optional_text("org_name", a.org_name);
}

void read_sync_pair(FieldReader& r, SyncPair& p) {
  r.required_text("id", p.id);
  r.required_text("server", p.server);
  r.required_text("local", p.local);
  r.optional_text("drive", p.drive);
  r.required_text("remote_id", p.remote_id);
  r.text("remote_name", p.remote_name);
  r.boolean("paused", p.paused);
  r.text_list("ignore", p.ignore);
}

void read_sync_settings(FieldReader& r, SyncSettings& s) {
  r.object_list("pairs", s.pairs, read_sync_pair);
  r.u32("up_kbps", s.up_kbps);
  r.u32("down_kbps", s.down_kbps);
  r.boolean("paused", s.paused);
}

void read_office_prefs(FieldReader& r, OfficePrefs& o) {
  r.optional_text("folder_id", o.folder_id);
  r.optional_text("folder_name", o.folder_name);
}

// The keys must match those `settings_json` writes. Nested records are handed to their own reader
// functions, which follow the same rule.
void read_settings_fields(FieldReader& r, Settings& s) {
  r.optional_text("server", s.server);
  r.optional_text("channel", s.channel);
  r.object_list("accounts", s.accounts, read_account);
  r.object("notifications", s.notifications, read_notif_prefs);
  r.object("sync", s.sync, read_sync_settings);
  r.object("office", s.office, read_office_prefs);
  r.boolean("memory_saver", s.memory_saver);
}

// Inside "modules" a repeated key keeps its last value; everywhere else it rejects.
bool modules_object(const std::vector<std::string>& path) {
  // Compares the whole path from the root, so a "modules" object anywhere else still rejects a
  // repeated key.
  return path == std::vector<std::string>{"notifications", "modules"};
}

std::optional<Settings> read_settings_file(const std::filesystem::path& path) {
  Result<std::string> bytes = core::read_whole_file(path);
  // A file that cannot be read and one that cannot be decoded give the same answer, so
  // `load_settings` moves on to the backup in both cases.
  if (!bytes) return std::nullopt;
  Result<Settings> settings = read_settings(*bytes);
  if (!settings) return std::nullopt;
  return std::move(settings).value();
}

// Makes the list agree with the chosen server, then free of duplicates, then short enough. With
// server A and accounts B, B, C the result is A, B, C. Removing duplicates before the cut keeps
// them from taking the places of real accounts.
void clean_up_accounts(Settings& s) {
  if (s.server && std::none_of(s.accounts.begin(), s.accounts.end(),
                               [&](const Account& a) { return a.server == *s.server; })) {
    // Goes in at the front, so the cut at the end, which drops from the back, does not take it
    // away again. Only the server is known here; the user and organisation stay unset.
    s.accounts.insert(s.accounts.begin(), Account{*s.server, {}, {}, {}});
  }
  std::unordered_set<std::string> seen;
  // `insert` reports false for a server already seen, so the first entry of each server stays and
  // later ones go.
  std::erase_if(s.accounts, [&](const Account& a) { return !seen.insert(a.server).second; });
  if (s.accounts.size() > kMaxAccounts) s.accounts.resize(kMaxAccounts);
}

// An unset text is written as null rather than left out, which keeps it distinct from an empty
// string.
OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson account_json(const Account& a) {
  // An ordered_json object keeps its keys in the order of assignment, so the order of these lines
  // is the order in the file.
  OrderedJson j = OrderedJson::object();
  j["server"] = a.server;
  j["user_id"] = optional_text_json(a.user_id);
  j["user_name"] = optional_text_json(a.user_name);
  j["org_name"] = optional_text_json(a.org_name);
  return j;
}

OrderedJson notif_prefs_json(const NotifPrefs& n) {
  OrderedJson modules = OrderedJson::object();
  for (const auto& [key, on] : n.modules) modules[key] = on;  // std::map: ascending keys
  OrderedJson j = OrderedJson::object();
  j["enabled"] = n.enabled;
  j["modules"] = std::move(modules);
  j["sound"] = n.sound;
  return j;
}

OrderedJson sync_pair_json(const SyncPair& p) {
  OrderedJson j = OrderedJson::object();
  j["id"] = p.id;
  j["server"] = p.server;
  j["local"] = p.local;
  j["drive"] = optional_text_json(p.drive);
  j["remote_id"] = p.remote_id;
  j["remote_name"] = p.remote_name;
  j["paused"] = p.paused;
  // The list of strings becomes a JSON array, an empty one "[]".
  j["ignore"] = p.ignore;
  return j;
}

OrderedJson sync_settings_json(const SyncSettings& s) {
  OrderedJson pairs = OrderedJson::array();
  // The pairs keep their order from the settings, so saving does not rearrange them.
  for (const SyncPair& p : s.pairs) pairs.push_back(sync_pair_json(p));
  OrderedJson j = OrderedJson::object();
  j["pairs"] = std::move(pairs);
  j["up_kbps"] = s.up_kbps;
  j["down_kbps"] = s.down_kbps;
  j["paused"] = s.paused;
  return j;
}

// Puts together the whole document from the record encoders above. The office record is small
// enough to be built in place.
OrderedJson settings_json(const Settings& s) {
  OrderedJson accounts = OrderedJson::array();
  for (const Account& a : s.accounts) accounts.push_back(account_json(a));
  OrderedJson office = OrderedJson::object();
  office["folder_id"] = optional_text_json(s.office.folder_id);
  office["folder_name"] = optional_text_json(s.office.folder_name);
  OrderedJson j = OrderedJson::object();
  j["server"] = optional_text_json(s.server);
  j["channel"] = optional_text_json(s.channel);
  j["accounts"] = std::move(accounts);
  j["notifications"] = notif_prefs_json(s.notifications);
  j["sync"] = sync_settings_json(s.sync);
  j["office"] = std::move(office);
  j["memory_saver"] = s.memory_saver;
  return j;
}

}  // namespace

// Stands outside the unnamed namespace, unlike the other field readers, so code elsewhere can
// decode this record by the same rules.
void read_notif_prefs(core::FieldReader& r, NotifPrefs& n) {
  r.boolean("enabled", n.enabled);
  r.bool_map("modules", n.modules);
  r.boolean("sound", n.sound);
}

Result<Settings> read_settings(std::string_view bytes) {
  core::StrictJsonOptions options;
  // Has to be set before parsing: repeated keys are dealt with there, and the field readers see
  // only the finished document.
  options.last_duplicate_wins = modules_object;
  Result<core::Json> document = core::parse_strict_json(bytes, options);
  if (!document) return fail(document.error());
  Settings settings;
  FieldReader reader(*document);
  read_settings_fields(reader, settings);
  // Asked once after all fields are read. On a fault the partly filled record is dropped and only
  // the error is returned.
  if (Status status = reader.status(); !status) return fail(status.error());
  return settings;
}

Settings load_settings(const std::filesystem::path& settings_path) {
  std::filesystem::path backup = settings_path;
  // `+=` extends the file name itself, giving "settings.json.bak"; `/=` would name an entry inside
  // a folder called "settings.json".
  backup += ".bak";
  std::optional<Settings> loaded = read_settings_file(settings_path);
  if (!loaded) loaded = read_settings_file(backup);
  if (!loaded) return Settings{};
  // Applies to the main file and the backup alike. The tidied list exists only in memory until the
  // next save.
  clean_up_accounts(*loaded);
  return std::move(*loaded);
}

std::string encode_settings(const Settings& settings) {
  // Strings from pages may hold invalid UTF-8; they are written with U+FFFD
  // rather than failing the whole save.
  return settings_json(settings).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Status store_settings(State& state) {
  // Held from the snapshot to the rename: a save that took an older snapshot
  // can never rename after a newer one, and no two saves share the ".tmp" file.
  // Only savers take this lock, so the settings mutex itself stays brief.
  std::lock_guard save(state.settings_save_mutex);
  // The settings mutex is held for this copy alone; encoding and disk work go on without it, so
  // readers do not wait for the disk.
  const Settings snapshot = state.settings.with([](const Settings& s) { return clone_settings(s); });
  Status written = core::write_file_atomic(state.settings_path, encode_settings(snapshot), /*keep_backup=*/true);
  // The settings in memory are left as they are after a failed write. Logging it here is what lets
  // `save_settings` drop the status.
  if (!written) core::log_warn("varnisk::app", "ayarlar kaydedilemedi: " + written.error());
  return written;
}

void save_settings(State& state) { (void)store_settings(state); }

// Finds the entry for a server or appends one with only the server filled in. The reference points
// into the vector, so it must not be used after a later insertion or removal, and the caller has
// to keep the list from changing meanwhile.
Account& account_entry_for_server(std::vector<Account>& accounts, std::string_view server) {
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.server == server; });
  if (found != accounts.end()) return *found;
  accounts.push_back(Account{std::string(server), {}, {}, {}});
  return accounts.back();
}

// Returning by value copies every string and list, which is why `store_settings` can go on using
// the result after the mutex is released.
Settings clone_settings(const Settings& settings) { return settings; }

}  // namespace varnisk::state
