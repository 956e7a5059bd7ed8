#pragma once
// The account road of the page commands: connecting to a server, linking the
// signed-in session, unlinking, adding, switching and removing accounts, and the
// settings, about and brand views that pages read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "config/capabilities.h"
#include "core/async_runtime.h"
#include "notify/notification_pipeline.h"
#include "office/office_files.h"
#include "securebrowser/secure_browser_windows.h"
#include "session/session_control.h"
#include "session/token_presence.h"
#include "shell/start_at_sign_in.h"
#include "shell/main_window.h"
#include "state/brand_cache.h"
#include "state/device_name.h"
#include "state/state.h"

namespace varnisk::commands {

struct AccountContext {
  state::State& state;
  session::SessionControl& sessions;
  core::AsyncRuntime& runtime;
  shell::MainWindow& main_window;
  sync::SyncControl& sync;  // the settings view's "sync" reads its statuses
  state::TrayRefresh& tray;
  office::OfficeFiles& office_files;  // those that waited for a sign-in open once one is linked
  securebrowser::SecureBrowserWindows& secure_browser;  // closed when the session is unlinked
  notify::NotificationCenter& notices;  // the settings view shows what the toasts can do
  config::ServerPages& server_pages;  // the effective server's pages may call the commands
  // The settings, about and brand views read these.
  shell::StartAtSignIn& autostart;
  state::DeviceName& device_name;
  session::TokenPresence& token_presence;  // accounts the store has not seen yet are looked up
  state::BrandLogos& brand_logos;
  std::string version = VARNISK_VERSION;
  std::string arch;  // the machine's, e.g. "x86_64"; empty: asked of uname
  std::filesystem::path managed_path;  // the machine policy file (state::managed_config_path)
  // The reachability check of a normalised address; default: the TCP probe on the runtime.
  std::function<Status(const std::string& address)> probe;
};

void register_account_commands(Dispatcher& dispatcher, std::shared_ptr<AccountContext> context);

// The page of the calling web view is on the effective server's origin.
bool caller_on_server_origin(const state::State& state, std::string_view page_url);

// Control characters and bidirectional marks removed, white space collapsed, at most 80
// characters; "Varnisk Hub" when nothing is left.
std::string session_display_title(std::string_view text);

// The body of switch_account and of the tray's account items: nothing, or "locked",
// a normalisation text, or "unknown".
Status switch_to_account(AccountContext& context, std::string_view server);

// The bodies, callable without the dispatcher.
Status set_server(AccountContext& context, std::string_view url);
Status open_hub(AccountContext& context);
Status link_session(AccountContext& context, std::string_view page_url, const std::string& token,
                    const std::string& user_id, const std::optional<std::string>& org_name);
Status unlink_session(AccountContext& context, std::string_view page_url);
Status remove_account(AccountContext& context, std::string_view server);
Status add_account(AccountContext& context);
AnswerJson settings_view(AccountContext& context);
AnswerJson about_view(AccountContext& context);
AnswerJson brand_view(AccountContext& context);

}  // namespace varnisk::commands
