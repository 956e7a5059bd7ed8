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
  if (state.managed.server) return state.managed.server;
  return state.settings.with([](const Settings& s) { return s.server; });
}

}  // namespace varnisk::state
