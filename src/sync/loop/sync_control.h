#pragma once
// The active account's sync as the session and the commands drive it.
#include <string>

#include "net/hub_api.h"
#include "state/state.h"
#include "sync/loop/sync_manager.h"

namespace varnisk::sync {

class SyncControl {
 public:
  virtual ~SyncControl() = default;
  // Hands the session's server access to the pairs of `server` and (re)starts their loops.
  virtual void start(net::HubApi api, const std::string& server) = 0;
  // Stops the account's loops.
  virtual void stop() = 0;
  virtual SyncStatusList statuses() = 0;
  // Restarts the pair loops after a settings change (the pause).
  virtual void restart() = 0;
};

// The sync of the running program, over its context.
class AccountSync final : public SyncControl {
 public:
  AccountSync(state::State& state, SyncContext& sync) : state_(state), sync_(sync) {}

  void start(net::HubApi api, const std::string& server) override {
    install_sync_account(sync_, server, std::move(api));
    start_sync_manager(state_, sync_);
  }
  void stop() override { stop_account_sync(sync_); }
  SyncStatusList statuses() override { return sync_pair_statuses(state_, sync_); }
  void restart() override { start_sync_manager(state_, sync_); }

 private:
  state::State& state_;
  SyncContext& sync_;
};

}  // namespace varnisk::sync
