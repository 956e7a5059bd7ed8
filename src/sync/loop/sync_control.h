#pragma once
// The active account's sync as the session, the commands and the tray drive it: the one way
// into the sync from outside it. Synchronous, never called from a pass.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/hub_api.h"
#include "state/settings.h"
#include "state/state.h"
#include "sync/loop/sync_shared.h"

namespace varnisk::sync {

struct SyncContext;

struct SyncPairStatus {
  std::string id;
  std::string local;
  std::string remote_name;
  std::string state;
  PairRuntime runtime;
};

struct SyncStatusList {
  std::vector<SyncPairStatus> pairs;
  bool paused = false;
};

class SyncControl {
 public:
  virtual ~SyncControl() = default;
  // Hands the session's server access to the pairs of `server` and (re)starts their loops.
  virtual void start(net::HubApi api, const std::string& server) = 0;
  // Stops the account's loops.
  virtual void stop() = 0;
  // The active account's pairs with their state, and the pause.
  virtual SyncStatusList statuses() = 0;
  // Restarts the pair loops after a settings change (the pause, the limits).
  virtual void restart() = 0;

  // The pairs of the active account. Each change is stored in the settings, then the loops restart.
  // Stores a checked new pair.
  virtual void add(state::SyncPair pair) = 0;
  // Sets the pair's pause and ignore list where given; "unknown" when the account has no pair `id`.
  virtual Status update(const std::string& id, std::optional<bool> paused,
                        std::optional<std::vector<std::string>> ignore) = 0;
  // Its state file and status go once its loop has ended; an unknown id only restarts.
  virtual void remove(const std::string& id) = 0;
  // The pause of all pairs.
  virtual void set_paused(bool paused) = 0;
  // Wakes every waiting loop.
  virtual void sync_now() = 0;
  // The answer to the pair's held mass deletion, kept only while it waits for one; wakes the loops.
  virtual void resolve_deletes(const std::string& id, bool apply) = 0;
};

// The sync of the running program, over its context.
class AccountSync final : public SyncControl {
 public:
  AccountSync(state::State& state, SyncContext& sync) : state_(state), sync_(sync) {}

  void start(net::HubApi api, const std::string& server) override;
  void stop() override;
  SyncStatusList statuses() override;
  void restart() override;
  void add(state::SyncPair pair) override;
  Status update(const std::string& id, std::optional<bool> paused,
                std::optional<std::vector<std::string>> ignore) override;
  void remove(const std::string& id) override;
  void set_paused(bool paused) override;
  void sync_now() override;
  void resolve_deletes(const std::string& id, bool apply) override;

 private:
  state::State& state_;
  SyncContext& sync_;
};

}  // namespace varnisk::sync
