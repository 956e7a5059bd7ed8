#include "tray/tray_menu.h"

#include <algorithm>
#include <charconv>

#include "state/texts.h"

namespace varnisk::tray {
namespace {

using platform::TrayMenu;
using platform::TrayMenuItem;
using Kind = platform::TrayMenuItem::Kind;

std::string text(std::uint8_t lang, std::string_view key) { return std::string(state::localized_text(lang, key)); }

TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
  return TrayMenuItem{Kind::Item, std::move(id), std::move(label), enabled, false, {}};
}

TrayMenuItem separator() { return TrayMenuItem{Kind::Separator, "", "", true, false, {}}; }

bool any_state(const SyncView& sync, std::initializer_list<std::string_view> states) {
  return std::any_of(sync.pairs.begin(), sync.pairs.end(), [&](const PairStatus& pair) {
    return std::find(states.begin(), states.end(), pair.state) != states.end();
  });
}

std::string replace_all(std::string text, std::string_view token, std::string_view with) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
    text.replace(at, token.size(), with);
  }
  return text;
}

TrayMenuItem accounts_submenu(const TrayInputs& in) {
  TrayMenuItem submenu{Kind::Submenu, "accounts", text(in.lang, "accounts"), true, false, {}};
  const std::size_t shown = std::min(in.accounts.size(), kMaxAccountItems);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& account = in.accounts[i];
    const bool current = in.server && account.server == *in.server;
    submenu.items.push_back(TrayMenuItem{Kind::Check, "account:" + std::to_string(i), account_label(account),
                                         !in.policy.server_locked, current, {}});
  }
  submenu.items.push_back(separator());
  submenu.items.push_back(
      item("add_account", text(in.lang, "add_account"),
           !in.policy.server_locked && !in.policy.multi_account_disabled));
  return submenu;
}

}  // namespace

TrayPolicy tray_policy(const state::Managed& managed) {
  TrayPolicy policy;
  policy.file_open_disabled = managed.disable_file_open;
  policy.sync_disabled = managed.disable_sync;
  policy.server_locked = managed.server.has_value() && managed.lock_server;
  policy.multi_account_disabled = managed.disable_multi_account;
  policy.auto_update_disabled = managed.disable_auto_update;
  policy.autostart = managed.autostart;
  return policy;
}

std::string_view connection_status_key(state::ConnState connection, bool session_running) {
  switch (connection) {
    case state::ConnState::connected:
      return "connected";
    case state::ConnState::connecting:
    case state::ConnState::offline:
      return session_running ? "offline" : "signed_out";
    case state::ConnState::idle:
    case state::ConnState::signed_out:
      return "signed_out";
  }
  return "signed_out";
}

std::string tray_sync_line(const SyncView& sync, std::uint8_t lang) {
  if (sync.pairs.empty()) return text(lang, "sync_none");
  if (sync.paused) return text(lang, "sync_paused");
  if (std::all_of(sync.pairs.begin(), sync.pairs.end(), [](const PairStatus& p) { return p.state == "paused"; })) {
    return text(lang, "sync_paused");
  }
  if (any_state(sync, {"error", "waiting_decision"})) return text(lang, "sync_error");
  if (any_state(sync, {"offline", "signed_out"})) return text(lang, "offline");
  std::uint32_t pending = 0;  // wraps like the counts it adds
  for (const auto& pair : sync.pairs) pending += pair.pending;
  if (any_state(sync, {"syncing"}) && pending != 0) {
    return replace_all(text(lang, "sync_busy"), "{n}", std::to_string(pending));
  }
  return text(lang, "sync_idle");
}

std::string account_label(const state::Account& account) {
  if (!account.org_name) {
    std::string_view server = account.server;
    while (server.starts_with("https://")) server.remove_prefix(8);
    return std::string(server);
  }
  if (!account.user_name) return *account.org_name;
  return *account.org_name + " \u2014 " + *account.user_name;
}

UpdateItems default_update_items(std::uint8_t lang, bool auto_update_disabled) {
  return UpdateItems{text(lang, "check_update"), !auto_update_disabled, text(lang, "install_update"), false};
}

TrayMenu build_tray_menu(const TrayInputs& in) {
  const auto& policy = in.policy;
  const UpdateItems update = in.update.value_or(default_update_items(in.lang, policy.auto_update_disabled));
  TrayMenu menu;
  menu.push_back(item("status", text(in.lang, connection_status_key(in.connection, in.session_running)), false));
  menu.push_back(separator());
  for (const char* id : {"show", "compose", "chat", "calendar"}) menu.push_back(item(id, text(in.lang, id)));
  menu.push_back(item("open_file", text(in.lang, "open_file"), !policy.file_open_disabled));
  menu.push_back(item("save_local_copy", text(in.lang, "save_local_copy"), !policy.file_open_disabled));
  menu.push_back(separator());
  menu.push_back(item("sync_status", tray_sync_line(in.sync, in.lang)));
  menu.push_back(item("sync_toggle", text(in.lang, "sync_pause"), !policy.sync_disabled));
  menu.push_back(item("sync_open", text(in.lang, "sync_open"), !policy.sync_disabled));
  menu.push_back(item("desktop_settings", text(in.lang, "sync_settings")));
  menu.push_back(separator());
  menu.push_back(accounts_submenu(in));
  menu.push_back(TrayMenuItem{Kind::Check, "autostart", text(in.lang, "autostart"), !policy.autostart.has_value(),
                              in.autostart_enabled, {}});
  menu.push_back(item("check_update", update.check_label, update.check_enabled));
  menu.push_back(item("install_update", update.install_label, update.install_enabled));
  menu.push_back(separator());
  menu.push_back(item("about", text(in.lang, "about")));
  menu.push_back(item("logs", text(in.lang, "logs")));
  menu.push_back(separator());
  menu.push_back(item("quit", text(in.lang, "quit")));
  return menu;
}

TrayLabels tray_labels(const TrayInputs& in) {
  TrayLabels labels;
  labels.status = text(in.lang, connection_status_key(in.connection, in.session_running));
  labels.sync_line = tray_sync_line(in.sync, in.lang);
  labels.toggle_label = text(in.lang, in.sync.paused ? "sync_resume" : "sync_pause");
  // With sync switched off by the policy the toggle stays off, whatever the pairs do.
  labels.toggle_enabled = !in.sync.pairs.empty() && !in.policy.sync_disabled;
  return labels;
}

std::optional<std::size_t> account_item_index(std::string_view id) {
  constexpr std::string_view kPrefix = "account:";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = id.substr(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace varnisk::tray
