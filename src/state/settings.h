#pragma once
// The user's settings.json: the records (field names are the file's keys, in
// the order the writer emits them), the strict reader, the start-up load with
// its ".bak" and defaults fallback, and the exact pretty writer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"
#include "core/result.h"

namespace varnisk::state {

class State;

// One known server; the session token is never part of it (credential store).
struct Account {
  std::string server;  // required
  std::optional<std::string> user_id;
  std::optional<std::string> user_name;
  std::optional<std::string> org_name;
  bool operator==(const Account&) const = default;
};

struct NotifPrefs {
  bool enabled = true;
  std::map<std::string, bool> modules;  // ascending key order; an absent key counts as on
  bool sound = true;
  bool operator==(const NotifPrefs&) const = default;
};

struct SyncPair {
  std::string id;      // required
  std::string server;  // required
  std::string local;   // required
  std::optional<std::string> drive;
  std::string remote_id;  // required
  std::string remote_name;
  bool paused = false;
  std::vector<std::string> ignore;
  bool operator==(const SyncPair&) const = default;
};

struct SyncSettings {
  std::vector<SyncPair> pairs;
  std::uint32_t up_kbps = 0;  // 0 means no limit
  std::uint32_t down_kbps = 0;
  bool paused = false;
  bool operator==(const SyncSettings&) const = default;
};

struct OfficePrefs {
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  bool operator==(const OfficePrefs&) const = default;
};

struct Settings {
  std::optional<std::string> server;
  std::optional<std::string> channel;
  std::vector<Account> accounts;
  NotifPrefs notifications;
  SyncSettings sync;
  OfficePrefs office;
  bool memory_saver = false;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kMaxAccounts = 16;

// The local notification switches as a record reader reads them (settings.json, desktop preferences).
void read_notif_prefs(core::FieldReader& reader, NotifPrefs& prefs);

// Decodes one complete settings document; any violation rejects all of it.
Result<Settings> read_settings(std::string_view bytes);

// settings.json, else "settings.json.bak", else the defaults; then the account
// clean-up (the active server gets an account, repeats dropped, at most 16).
// Never fails and logs nothing.
Settings load_settings(const std::filesystem::path& settings_path);

// The exact pretty form of the file: two-space indent, every key in record
// order, unset texts as null, non-ASCII kept as UTF-8, no final line break.
std::string encode_settings(const Settings& settings);

// Writes the State's settings to its settings path, keeping the old file as
// ".bak". Saves are serialised from the snapshot to the rename, so the file
// always ends with the newest snapshot. A failure is logged and returned (the
// operating system's text of the step that failed).
Status store_settings(State& state);
// The same for callers that have nobody to tell: a failure is only logged.
void save_settings(State& state);

// The account whose server is byte-for-byte `server`; appended when missing.
Account& account_entry_for_server(std::vector<Account>& accounts, std::string_view server);

Settings clone_settings(const Settings& settings);

}  // namespace varnisk::state
