/*
 * Takes over the set-up records by move and picks the effective server address from the policy and
 * the user's choice.
 */
#include "state/state.h"

namespace varnisk::state {

State::State(StateInit init)
    : settings(std::move(init.settings)),
      managed(std::move(init.managed)),
      settings_path(std::move(init.settings_path)),
      data_dir(std::move(init.data_dir)),
      log_dir(std::move(init.log_dir)),
      net(std::move(init.net)),
      secrets(std::move(init.secrets)),
      office_links(std::move(init.office_links)),
      ui_language(init.ui_language) {}

std::optional<std::string> server_base_url(const State& state) {
  if (policy_locks_server(state.managed)) return state.managed.server;
  // The lambda returns the address by value, so the text stays valid when the settings change.
  auto chosen = state.settings.with([](const Settings& s) { return s.server; });
  return chosen ? chosen : state.managed.server;
}

}  // namespace varnisk::state
