/*
 * Passes the tray's account choices to the account commands and logs failures, because these calls
 * return nothing to the tray.
 */
#include "commands/account_switcher.h"

#include "core/log.h"

namespace varnisk::commands {
namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

void AccountSwitcher::add_account() { core::log_failure(kApp, commands::add_account(accounts_), "hesap ekleme"); }

void AccountSwitcher::switch_account(const std::string& server) {
  // The address is copied into the task, as the caller's string may be gone when it runs; this
  // object must outlive the task.
  runtime_.spawn([this, server] { core::log_failure(kApp, switch_to_account(accounts_, server), "hesap değişimi"); });
}

}  // namespace varnisk::commands
