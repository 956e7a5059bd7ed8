#pragma once
// Page commands from the windows: admitted by the capability tables for the
// calling window and the calling frame's origin (both from our side), then
// handed to the dispatcher. A refused call never reaches a command body.
#include "commands/dispatcher.h"
#include "config/capabilities.h"
#include "platform/desktop.h"
#include "state/state.h"

namespace varnisk::commands {

platform::CommandHandler make_command_gate(config::CapabilityStore& capabilities, Dispatcher& dispatcher,
                                           state::State& state);

// The page URL admission sees: the top frame's own URL, else its origin.
std::string caller_url(const platform::CommandCall& call);

}  // namespace varnisk::commands
