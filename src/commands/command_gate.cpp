#include "commands/command_gate.h"

#include "core/json.h"
#include "core/url.h"

namespace varnisk::commands {
namespace {

// Page subscriptions to program events: the desktop decides which pages hear
// which event, so once admitted there is nothing more to do.
bool is_event_subscription(const std::string& command) {
  return command == "plugin:event|listen" || command == "plugin:event|unlisten";
}

// The one event a remote page may hear (why remote control ended) is open to the
// pages that may begin remote control; every other event stays the local pages'.
bool admits_remote_page_subscription(config::CapabilityStore& capabilities, const config::Caller& caller,
                                     const platform::CommandCall& call, std::optional<std::string_view> server) {
  if (!is_event_subscription(call.command)) return false;
  const auto args = core::parse_json(call.args_json);
  if (!args || !args->is_object()) return false;
  const auto event = args->find("event");
  const bool remote_page_event = event != args->end() && event->is_string() &&
                                 event->get_ref<const std::string&>() == platform::kRemotePageEvent;
  return remote_page_event && capabilities.admit(caller, "control_begin", server).ok();
}

}  // namespace

std::string caller_url(const platform::CommandCall& call) {
  if (call.top_frame && !call.frame_url.empty()) return call.frame_url;
  return call.origin.empty() || call.origin == "null" ? std::string() : call.origin + "/";
}

platform::CommandHandler make_command_gate(config::CapabilityStore& capabilities, Dispatcher& dispatcher,
                                           state::State& state) {
  return [&capabilities, &dispatcher, &state](const platform::CommandCall& call, platform::CommandReply reply) {
    // A frame with a frame of another origin above it shows what that frame chose
    // to load: it is neither the program's page nor the server's, whatever its own
    // origin, and no capability admits it.
    const std::string url = call.ancestors_same_origin ? caller_url(call) : std::string();
    const bool local = core::is_internal_url(url);
    const config::Caller caller{call.label, url, local};
    const auto server = state::server_base_url(state);
    const auto server_view = server ? std::optional<std::string_view>(*server) : std::nullopt;
    if (auto admitted = capabilities.admit(caller, call.command, server_view);
        !admitted && !admits_remote_page_subscription(capabilities, caller, call, server_view)) {
      reply(fail(admitted.error()));
      return;
    }
    if (is_event_subscription(call.command)) {
      reply(std::string("null"));
      return;
    }
    auto parsed = core::parse_json(call.args_json);
    core::Json args = parsed ? std::move(*parsed) : core::Json();
    if (!args.is_object()) {
      reply(fail("invalid args for command `" + call.command + "`"));
      return;
    }
    Invocation invocation;
    invocation.command = call.command;
    invocation.payload = std::move(args);
    invocation.args_text = call.args_json;
    invocation.window_label = call.label;
    // A frame whose ancestors all share its origin is part of the top page (the
    // page can script it anyway).
    invocation.page_url = call.top_frame ? call.frame_url : url;
    invocation.reply = [reply](Answer answer) {
      if (answer) {
        reply(answer->dump(-1, ' ', false, core::Json::error_handler_t::replace));
      } else {
        reply(fail(answer.error()));
      }
    };
    const std::string command = call.command;
    if (!dispatcher.invoke_handler(std::move(invocation))) reply(fail("Command " + command + " not found"));
  };
}

}  // namespace varnisk::commands
