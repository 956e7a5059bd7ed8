#pragma once
// Admits page commands by the calling window and frame origin, then answers
// them. Until the capability tables and the dispatcher are wired in, only the
// program's own pages may call, and only get_settings is answered.
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace varnisk::app {

struct CommandGateContext {
  std::function<std::optional<std::string>()> server_base_url;
  std::string version;
};

platform::CommandHandler make_command_gate(CommandGateContext context);

// "Command {} not allowed by ACL"
std::string acl_refusal(const std::string& command);

}  // namespace varnisk::app
