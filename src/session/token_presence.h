#pragma once
// Which accounts hold a stored token, learnt away from the calling thread so that
// the credential store knows for the next view (the keyring may take seconds, or
// never answer).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "core/guarded.h"
#include "state/state.h"

namespace varnisk::session {

class TokenPresence {
 public:
  virtual ~TokenPresence() = default;
  // Starts a look-up for each of these servers; returns at once.
  virtual void learn(std::vector<std::string> servers) = 0;
};

// Asks the State's credential store on the blocking pool, one look-up per server at a time.
class TokenLookups final : public TokenPresence {
 public:
  TokenLookups(state::State& state, core::AsyncRuntime& runtime) : state_(state), runtime_(runtime) {}
  void learn(std::vector<std::string> servers) override;

 private:
  state::State& state_;
  core::AsyncRuntime& runtime_;
  // Shared with the look-ups, which may end after this object.
  std::shared_ptr<core::Guarded<std::set<std::string>>> running_ =
      std::make_shared<core::Guarded<std::set<std::string>>>();
};

// The servers of the stored accounts.
std::vector<std::string> account_servers(const state::State& state);

}  // namespace varnisk::session
