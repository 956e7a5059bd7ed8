#pragma once
// A State whose files live in a test's temp folder.
#include <memory>

#include "state/state.h"
#include "support/temp_folder.h"

namespace varnisk::testing {

inline std::unique_ptr<state::State> make_state(const TempFolder& folder, state::Settings settings = {},
                                                state::Managed managed = {}) {
  state::StateInit init;
  init.settings = std::move(settings);
  init.managed = std::move(managed);
  init.settings_path = folder / "config" / "settings.json";
  init.data_dir = folder / "data";
  init.log_dir = folder / "data" / "logs";
  return std::make_unique<state::State>(std::move(init));
}

}  // namespace varnisk::testing
