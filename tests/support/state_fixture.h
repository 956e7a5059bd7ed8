#pragma once
// A State whose files live in a test's temp folder.
#include <memory>

#include "state/paths.h"
#include "state/state.h"
#include "support/temp_folder.h"

namespace varnisk::testing {

// The folders of a program whose home is `folder`: "config", "data" and "data/logs".
inline state::AppPaths app_paths(const TempFolder& folder) {
  return {folder / "config", folder / "data", folder / "data" / "logs"};
}

inline state::StateInit state_init(const TempFolder& folder, state::Settings settings = {}, state::Managed managed = {}) {
  const auto paths = app_paths(folder);
  state::StateInit init;
  init.settings = std::move(settings);
  init.managed = std::move(managed);
  init.settings_path = paths.settings_file();
  init.data_dir = paths.data_dir;
  init.log_dir = paths.log_dir;
  return init;
}

inline std::unique_ptr<state::State> make_state(const TempFolder& folder, state::Settings settings = {},
                                                state::Managed managed = {}) {
  return std::make_unique<state::State>(state_init(folder, std::move(settings), std::move(managed)));
}

}  // namespace varnisk::testing
