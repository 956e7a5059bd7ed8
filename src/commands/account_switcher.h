#pragma once
// The tray's account items over the account commands; failures are logged.
#include <string>

#include "commands/account_commands.h"
#include "core/async_runtime.h"
#include "tray/account_switch.h"

namespace varnisk::commands {

class AccountSwitcher final : public tray::AccountSwitch {
 public:
  AccountSwitcher(AccountContext& accounts, core::AsyncRuntime& runtime) : accounts_(accounts), runtime_(runtime) {}

  void add_account() override;
  // Switching reads the keyring and may wait on the network: off the main thread.
  void switch_account(const std::string& server) override;

 private:
  AccountContext& accounts_;
  core::AsyncRuntime& runtime_;
};

}  // namespace varnisk::commands
