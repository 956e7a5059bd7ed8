#pragma once
// The first part of the set-up sequence: folders, log, machine policy, network
// settings, UI language, user settings and office links, gathered into the one
// shared State.
#include <memory>

#include "core/clock.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "platform/proxy_settings.h"
#include "state/environment.h"
#include "state/paths.h"
#include "state/state.h"

namespace varnisk::app {

struct StateParts {
  state::AppPaths paths;
  std::unique_ptr<state::State> state;
};

// Fails only when the configuration or data folder cannot be resolved.
// `desktop_proxy` is the desktop's proxy settings (GNOME's, or the headless twin's).
Result<StateParts> build_state(const state::EnvironmentLookup& env, const core::Clock& clock,
                               std::shared_ptr<platform::SecretKeyring> keyring,
                               const platform::DesktopProxySource& desktop_proxy, const std::string& version);

}  // namespace varnisk::app
