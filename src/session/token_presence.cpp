#include "session/token_presence.h"

#include "platform/credential_store.h"

namespace varnisk::session {

void TokenLookups::learn(std::vector<std::string> servers) {
  const auto secrets = state_.secrets;
  if (!secrets) return;
  for (auto& server : servers) {
    // One look-up per server at a time: a page polling the view while the keyring hangs adds none.
    const bool started = running_->with([&](auto& running) { return running.insert(server).second; });
    if (!started) continue;
    runtime_.spawn_blocking([secrets, lookups = running_, server = std::move(server)] {
      (void)secrets->secret_get(server);
      lookups->with([&](auto& running) { running.erase(server); });
    });
  }
}

std::vector<std::string> account_servers(const state::State& state) {
  return state.settings.with([](const state::Settings& s) {
    std::vector<std::string> servers;
    for (const auto& account : s.accounts) servers.push_back(account.server);
    return servers;
  });
}

}  // namespace varnisk::session
