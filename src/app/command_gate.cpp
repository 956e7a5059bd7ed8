/*
 * Answers get_settings for the program's own pages and refuses every other call with the same ACL
 * text, whether the caller or the command was wrong.
 */
#include "app/command_gate.h"

#include <nlohmann/json.hpp>

#include "core/url.h"

namespace varnisk::app {
namespace {

// Both must hold: a local window showing a foreign frame fails on the frame's URL.
bool from_local_page(const platform::CommandCall& call) {
  return call.origin == core::local_page_url("") && core::is_internal_url(call.frame_url);
}

}  // namespace

std::string acl_refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

platform::CommandHandler make_command_gate(CommandGateContext context) {
  return [context = std::move(context)](const platform::CommandCall& call, platform::CommandReply reply) {
    if (!from_local_page(call) || call.command != "get_settings") {
      reply(fail(acl_refusal(call.command)));
      return;
    }
    nlohmann::json settings = {{"version", context.version}, {"server", nullptr}, {"locked", false}};
    // An unset callback and one that returns nothing both leave "server" as JSON null.
    if (auto server = context.server_base_url ? context.server_base_url() : std::nullopt) settings["server"] = *server;
    reply(settings.dump());
  };
}

}  // namespace varnisk::app
