#pragma once
// The tray menu as a pure function of what it shows: the connection line, the
// shortcuts into the web application, file and sync items, the accounts, start
// at sign-in, the update items and quit; and the labels that change while the
// program runs. No I/O and no locks: callers gather the inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"
#include "state/conn_state.h"
#include "state/policy.h"
#include "state/settings.h"

namespace varnisk::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::size_t kMaxAccountItems = 16;

// One sync pair as the tray sees it: its state ("paused", "error",
// "waiting_decision", "offline", "signed_out", "syncing", ...) and what waits.
struct PairStatus {
  std::string state;
  std::uint32_t pending = 0;
};

struct SyncView {
  std::vector<PairStatus> pairs;
  bool paused = false;  // the settings' sync pause
};

// The two update items, as the updater labels them.
struct UpdateItems {
  std::string check_label;
  bool check_enabled = false;
  std::string install_label;
  bool install_enabled = false;
  bool operator==(const UpdateItems&) const = default;
};

// The policy switches the menu follows.
struct TrayPolicy {
  bool file_open_disabled = false;
  bool sync_disabled = false;
  bool server_locked = false;  // a policy server with lock_server
  bool multi_account_disabled = false;
  bool auto_update_disabled = false;
  std::optional<bool> autostart;  // set: the user cannot switch it
};
TrayPolicy tray_policy(const state::Managed& managed);

struct TrayInputs {
  std::uint8_t lang = 1;
  state::ConnState connection = state::ConnState::idle;
  bool session_running = false;
  SyncView sync;
  std::optional<UpdateItems> update;  // none: no updater runs
  TrayPolicy policy;
  std::vector<state::Account> accounts;
  std::optional<std::string> server;  // the effective server address
  bool autostart_enabled = false;
};

// The text key of the status line.
std::string_view connection_status_key(state::ConnState connection, bool session_running);
// The sync status line.
std::string tray_sync_line(const SyncView& sync, std::uint8_t lang);
// An account item's label: organisation — user, organisation, or the address without "https://".
std::string account_label(const state::Account& account);
// The update items while no updater tells otherwise: nothing pending, nothing running.
UpdateItems default_update_items(std::uint8_t lang, bool auto_update_disabled);

platform::TrayMenu build_tray_menu(const TrayInputs& inputs);

// What a refresh changes in place.
struct TrayLabels {
  std::string status;
  std::string sync_line;
  std::string toggle_label;
  bool toggle_enabled = false;
  bool operator==(const TrayLabels&) const = default;
};
TrayLabels tray_labels(const TrayInputs& inputs);

// The account position of an "account:{n}" item id; none for anything else.
std::optional<std::size_t> account_item_index(std::string_view id);

}  // namespace varnisk::tray
