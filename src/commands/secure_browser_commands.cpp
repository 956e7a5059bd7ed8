/*
 * Guards three page commands in front of one shared service. Commands with a record argument
 * decode it first, then compare the calling page's origin with the server's, and only then reach
 * the service. The handlers share ownership of the service but hold `state` by reference, so
 * `state` must outlive them.
 */
#include "commands/secure_browser_commands.h"

#include "commands/account_commands.h"

namespace varnisk::commands {
namespace {

// A record argument: a key given twice anywhere in it is refused like any other decoding fault.
template <typename T>
Result<T> read_record(const CommandCall& call, std::string_view key, Result<T> (*decode)(const core::Json&)) {
  // A missing argument is reported before the scan for repeated keys. That scan covers the whole
  // argument text, not just the value under `key`, because it needs the text as the page sent it.
  auto value = call.args.any(key);
  if (!value) return fail(value.error());
  if (const auto repeated = securebrowser::first_duplicate_key(call.invocation.args_text)) {
    return fail(call.args.invalid(key, "duplicate field `" + *repeated + "`"));
  }
  // Decoding faults are wrapped with the argument's name, so the page learns which argument was
  // refused.
  auto decoded = decode(*value);
  if (!decoded) return fail(call.args.invalid(key, decoded.error()));
  return std::move(*decoded);
}

}  // namespace

void register_secure_browser_commands(Dispatcher& dispatcher, const state::State& state,
                                      std::shared_ptr<securebrowser::SecureBrowserService> service) {
  dispatcher.register_command("secure_browser_open", [&state, service](const CommandCall& call) -> Answer {
    auto args = read_record(call, "args", securebrowser::decode_open_args);
    if (!args) return fail(args.error());
    // Checked on every call against the page that made it, since a window may have moved to
    // another origin since its last call.
    if (!caller_on_server_origin(state, call.invocation.page_url)) return fail("forbidden");
    if (auto opened = service->secure_browser_open(*args); !opened) return fail(opened.error());
    return answer_null();
  });
  dispatcher.register_command("secure_browser_update_credentials", [&state, service](const CommandCall& call) -> Answer {
    auto gateway = read_record(call, "gateway", securebrowser::decode_gateway_args);
    if (!gateway) return fail(gateway.error());
    if (!caller_on_server_origin(state, call.invocation.page_url)) return fail("forbidden");
    if (auto updated = service->secure_browser_update_credentials(*gateway); !updated) return fail(updated.error());
    return answer_null();
  });
  // Takes no arguments, so the origin check is its only condition, and closing reports no failure.
  dispatcher.register_command("secure_browser_close", [&state, service](const CommandCall& call) -> Answer {
    if (!caller_on_server_origin(state, call.invocation.page_url)) return fail("forbidden");
    service->close_secure_browser_windows();
    return answer_null();
  });
}

}  // namespace varnisk::commands
