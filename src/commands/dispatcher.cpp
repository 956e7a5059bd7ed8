#include "commands/dispatcher.h"

namespace varnisk::commands {
namespace {

void run_and_answer(const CommandBody& body, Invocation& invocation) {
  CommandCall call{invocation, Args(invocation.command, invocation.payload)};
  Answer answer = body(call);
  if (invocation.reply) invocation.reply(std::move(answer));
}

}  // namespace

bool Dispatcher::register_command(std::string_view name, CommandBody body) {
  const auto spec = find_command(name);
  if (!spec) return false;
  bodies_[std::string(name)] = Entry{spec->runs, std::make_shared<const CommandBody>(std::move(body)), nullptr};
  return true;
}

bool Dispatcher::register_deferred_command(std::string_view name, DeferredBody body) {
  const auto spec = find_command(name);
  if (!spec || spec->runs != Runs::async) return false;
  bodies_[std::string(name)] = Entry{spec->runs, nullptr, std::make_shared<const DeferredBody>(std::move(body))};
  return true;
}

std::vector<std::string> Dispatcher::registered_commands() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : bodies_) names.push_back(name);
  return names;
}

bool Dispatcher::invoke_handler(Invocation invocation) {
  const auto it = bodies_.find(invocation.command);
  if (it == bodies_.end()) return false;
  if (it->second.deferred) {
    runtime_.spawn([body = it->second.deferred, inv = std::move(invocation)]() mutable {
      CommandCall call{inv, Args(inv.command, inv.payload)};
      std::function<void(Answer)> reply = inv.reply ? inv.reply : [](Answer) {};
      (*body)(call, std::move(reply));
    });
    return true;
  }
  if (it->second.runs == Runs::sync) {
    run_and_answer(*it->second.body, invocation);
    return true;
  }
  // Nothing keeps or cancels the task; a page that went away never sees the answer.
  runtime_.spawn([body = it->second.body, inv = std::move(invocation)]() mutable { run_and_answer(*body, inv); });
  return true;
}

}  // namespace varnisk::commands
