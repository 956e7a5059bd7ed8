#pragma once
// The page commands of the secure browser: secure_browser_open,
// secure_browser_update_credentials and secure_browser_close. Each checks that
// the calling page is on the configured server's origin ("forbidden").
#include <memory>

#include "commands/dispatcher.h"
#include "securebrowser/secure_browser.h"

namespace varnisk::commands {

void register_secure_browser_commands(Dispatcher& dispatcher, const state::State& state,
                                      std::shared_ptr<securebrowser::SecureBrowserService> service);

}  // namespace varnisk::commands
