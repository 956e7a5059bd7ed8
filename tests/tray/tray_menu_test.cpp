#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "state/texts.h"
#include "support/english_text.h"

// The policy tables name only the switches under test; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace varnisk::tray {
namespace {

using platform::TrayMenuItem;
using state::ConnState;
using Kind = TrayMenuItem::Kind;

using testing::en;

TEST(TrayMenu, ConnectionStatusLine) {
  struct Case {
    ConnState connection;
    bool session;
    std::string_view key;
  } cases[] = {
      {ConnState::connected, true, "connected"},   {ConnState::connected, false, "connected"},
      {ConnState::connecting, true, "offline"},    {ConnState::connecting, false, "signed_out"},
      {ConnState::offline, true, "offline"},       {ConnState::offline, false, "signed_out"},
      {ConnState::idle, true, "signed_out"},       {ConnState::idle, false, "signed_out"},
      {ConnState::signed_out, true, "signed_out"}, {ConnState::signed_out, false, "signed_out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_status_key(c.connection, c.session), c.key)
        << state::conn_state_name(c.connection) << " " << c.session;
  }
}

TEST(TrayMenu, SyncLine) {
  struct Case {
    const char* what;
    SyncView sync;
    std::string line;
  } cases[] = {
      {"no pair", {{}, false}, en("sync_none")},
      {"no pair while paused", {{}, true}, en("sync_none")},
      {"paused flag", {{{"syncing", 3}}, true}, en("sync_paused")},
      {"every pair paused", {{{"paused", 0}, {"paused", 2}}, false}, en("sync_paused")},
      {"an error", {{{"paused", 0}, {"error", 0}, {"offline", 0}}, false}, en("sync_error")},
      {"a decision waits", {{{"syncing", 4}, {"waiting_decision", 0}}, false}, en("sync_error")},
      {"offline", {{{"syncing", 4}, {"offline", 0}}, false}, en("offline")},
      {"signed out", {{{"signed_out", 0}}, false}, en("offline")},
      {"busy adds all pairs", {{{"syncing", 4}, {"idle", 3}}, false}, "Syncing: 7 items"},
      {"pending without syncing", {{{"idle", 4}}, false}, en("sync_idle")},
      {"syncing with nothing pending", {{{"syncing", 0}}, false}, en("sync_idle")},
      {"the sum wraps at 32 bits", {{{"syncing", 4294967295u}, {"idle", 1}}, false}, en("sync_idle")},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_sync_line(c.sync, state::kEnglish), c.line) << c.what;
  EXPECT_EQ(tray_sync_line({{{"syncing", 2}}, false}, state::kTurkish), "Eşitleniyor: 2 öğe");
}

TEST(TrayMenu, AccountLabels) {
  struct Case {
    state::Account account;
    std::string label;
  } cases[] = {
      {{"https://hub.example", {}, {}, {}}, "hub.example"},
      {{"https://hub.example", {}, std::string("Ayşe"), {}}, "hub.example"},
      {{"http://127.0.0.1:8080", {}, {}, {}}, "http://127.0.0.1:8080"},
      {{"https://hub.example", {}, {}, std::string("Acme")}, "Acme"},
      {{"https://hub.example", {}, std::string("Ayşe"), std::string("Acme")}, "Acme \u2014 Ayşe"},
  };
  for (const auto& c : cases) EXPECT_EQ(account_label(c.account), c.label) << c.account.server;
}

TEST(TrayMenu, AccountItemIds) {
  struct Case {
    std::string_view id;
    std::optional<std::size_t> index;
  } cases[] = {
      {"account:0", 0u},
      {"account:+2", 2u},
      {"account:007", 7u},
      {"account:18446744073709551615", std::size_t(18446744073709551615ull)},
      {"account:", std::nullopt},
      {"account:+", std::nullopt},
      {"account:-1", std::nullopt},
      {"account:2a", std::nullopt},
      {"account: 2", std::nullopt},
      {"account:++2", std::nullopt},
      {"account:123456789012345678901", std::nullopt},  // 21 digits do not fit
      {"account:18446744073709551616", std::nullopt},
      {"accounts:1", std::nullopt},
      {"quit", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(account_item_index(c.id), c.index) << c.id;
}

TrayInputs sample_inputs() {
  TrayInputs in;
  in.lang = state::kEnglish;
  in.connection = ConnState::connected;
  in.session_running = true;
  in.accounts = {{"https://a.example", {}, {}, std::string("A Org")}, {"https://b.example", {}, {}, {}}};
  in.server = "https://b.example";
  return in;
}

TEST(TrayMenu, TheMenuInOrder) {
  const auto menu = build_tray_menu(sample_inputs());
  std::vector<std::string> ids;
  for (const auto& item : menu) ids.push_back(item.kind == Kind::Separator ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"status", "-", "show", "compose", "chat", "calendar", "open_file",
                                           "save_local_copy", "-", "sync_status", "sync_toggle", "sync_open",
                                           "desktop_settings", "-", "accounts", "autostart", "check_update",
                                           "install_update", "-", "about", "logs", "-", "quit"}));
  EXPECT_EQ(menu[0].label, en("connected"));
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[12].label, en("sync_settings"));
  EXPECT_EQ(menu[10].label, en("sync_pause"));
  EXPECT_EQ(menu[15].kind, Kind::Check);
  // Without an updater: check offered, nothing to install.
  EXPECT_EQ(menu[16].label, en("check_update"));
  EXPECT_TRUE(menu[16].enabled);
  EXPECT_EQ(menu[17].label, en("install_update"));
  EXPECT_FALSE(menu[17].enabled);

  const auto& accounts = menu[14];
  ASSERT_EQ(accounts.kind, Kind::Submenu);
  ASSERT_EQ(accounts.items.size(), 4u);
  EXPECT_EQ(accounts.items[0], (TrayMenuItem{Kind::Check, "account:0", "A Org", true, false, {}}));
  EXPECT_EQ(accounts.items[1], (TrayMenuItem{Kind::Check, "account:1", "b.example", true, true, {}}));
  EXPECT_EQ(accounts.items[2].kind, Kind::Separator);
  EXPECT_EQ(accounts.items[3], (TrayMenuItem{Kind::Item, "add_account", en("add_account"), true, false, {}}));
}

TEST(TrayMenu, SeventeenAccountsShowSixteen) {
  TrayInputs in = sample_inputs();
  in.accounts.clear();
  for (int i = 0; i < 17; ++i) in.accounts.push_back({"https://s" + std::to_string(i) + ".example", {}, {}, {}});
  in.server.reset();
  const auto menu = build_tray_menu(in);
  const auto* submenu = platform::find_tray_item(menu, "accounts");
  ASSERT_NE(submenu, nullptr);
  EXPECT_EQ(submenu->items.size(), 18u);  // 16 accounts, separator, add
  EXPECT_NE(platform::find_tray_item(menu, "account:15"), nullptr);
  EXPECT_EQ(platform::find_tray_item(menu, "account:16"), nullptr);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_FALSE(submenu->items[i].checked);  // no effective server
}

TEST(TrayMenu, PolicyDecidesWhatIsEnabled) {
  struct Case {
    const char* what;
    state::Managed managed;
    std::map<std::string, bool> enabled;
  } cases[] = {
      {"no policy", {}, {{"open_file", true}, {"save_local_copy", true}, {"sync_toggle", true}, {"sync_open", true},
                         {"account:0", true}, {"add_account", true}, {"autostart", true}, {"check_update", true}}},
      {"file open off", {.disable_file_open = true}, {{"open_file", false}, {"save_local_copy", false}}},
      {"sync off", {.disable_sync = true}, {{"sync_toggle", false}, {"sync_open", false}, {"sync_status", true}}},
      {"server locked", {.server = "https://b.example", .lock_server = true},
       {{"account:0", false}, {"account:1", false}, {"add_account", false}}},
      {"server named, not locked", {.server = "https://b.example"}, {{"account:0", true}, {"add_account", true}}},
      {"lock without a server", {.lock_server = true}, {{"account:0", true}, {"add_account", true}}},
      {"single account", {.disable_multi_account = true}, {{"account:0", true}, {"add_account", false}}},
      {"autostart on by policy", {.autostart = true}, {{"autostart", false}}},
      {"autostart off by policy", {.autostart = false}, {{"autostart", false}}},
      {"no auto update", {.disable_auto_update = true}, {{"check_update", false}, {"install_update", false}}},
  };
  for (const auto& c : cases) {
    TrayInputs in = sample_inputs();
    in.policy = tray_policy(c.managed);
    const auto menu = build_tray_menu(in);
    for (const auto& [id, enabled] : c.enabled) {
      const auto* item = platform::find_tray_item(menu, id);
      ASSERT_NE(item, nullptr) << id;
      EXPECT_EQ(item->enabled, enabled) << c.what << ": " << id;
    }
  }
  // A policy that fixes start at sign-in still shows the current state.
  TrayInputs in = sample_inputs();
  in.policy.autostart = false;
  in.autostart_enabled = true;
  EXPECT_TRUE(platform::find_tray_item(build_tray_menu(in), "autostart")->checked);
}

TEST(TrayMenu, UpdaterLabelsReplaceTheDefaults) {
  TrayInputs in = sample_inputs();
  in.update = UpdateItems{"Checking…", false, "Downloading 40%", false};
  const auto menu = build_tray_menu(in);
  EXPECT_EQ(platform::find_tray_item(menu, "check_update")->label, "Checking…");
  EXPECT_FALSE(platform::find_tray_item(menu, "check_update")->enabled);
  EXPECT_EQ(platform::find_tray_item(menu, "install_update")->label, "Downloading 40%");
}

TEST(TrayMenu, RelabelRules) {
  struct Case {
    const char* what;
    SyncView sync;
    bool sync_disabled;
    TrayLabels labels;
  } cases[] = {
      {"no pair", {{}, false}, false, {en("connected"), en("sync_none"), en("sync_pause"), false}},
      {"a pair", {{{"idle", 0}}, false}, false, {en("connected"), en("sync_idle"), en("sync_pause"), true}},
      {"paused", {{{"paused", 0}}, true}, false, {en("connected"), en("sync_paused"), en("sync_resume"), true}},
      // The policy keeps the toggle off even with pairs.
      {"policy off", {{{"idle", 0}}, false}, true, {en("connected"), en("sync_idle"), en("sync_pause"), false}},
  };
  for (const auto& c : cases) {
    TrayInputs in = sample_inputs();
    in.sync = c.sync;
    in.policy.sync_disabled = c.sync_disabled;
    EXPECT_EQ(tray_labels(in), c.labels) << c.what;
  }
}

}  // namespace
}  // namespace varnisk::tray
