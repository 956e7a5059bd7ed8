/*
 * Keeps one body per command name and runs it on the calling thread or as a blocking task. Plain
 * bodies are wrapped to answer through a reply function, so the map holds a single kind of body.
 * The map is used without a lock here, which is why registration has to be finished before calls
 * arrive.
 */
#include "commands/dispatcher.h"

namespace varnisk::commands {
namespace {

void run_and_answer(const DeferredBody& body, Invocation& invocation) {
  // The call and its `Args` only refer to `invocation`, so neither may be used once the invocation
  // is gone.
  CommandCall call{invocation, Args(invocation.command, invocation.payload)};
  // An invocation without a reply function gets one that drops the answer, since calling an empty
  // `std::function` would throw.
  body(call, invocation.reply ? invocation.reply : Reply([](Answer) {}));
}

DeferredBody answering_at_once(CommandBody body) {
  return [body = std::move(body)](const CommandCall& call, const Reply& reply) { reply(body(call)); };
}

}  // namespace

bool Dispatcher::register_command(std::string_view name, CommandBody body) {
  return register_deferred_command(name, answering_at_once(std::move(body)));
}

bool Dispatcher::register_deferred_command(std::string_view name, DeferredBody body) {
  const auto spec = find_command(name);
  if (!spec) return false;
  install(name, spec->runs, std::move(body));
  return true;
}

bool Dispatcher::register_plugin_command(std::string_view name, CommandBody body) {
  if (!name.starts_with("plugin:")) return false;
  install(name, Runs::sync, answering_at_once(std::move(body)));
  return true;
}

void Dispatcher::install(std::string_view name, Runs runs, DeferredBody body) {
  // A first install leaves `times` at its default of 1; a second one for the same name finds the
  // entry and makes it 2.
  auto [it, added] = bodies_.try_emplace(std::string(name), Entry{runs, nullptr});
  if (!added) ++it->second.times;
  it->second.runs = runs;
  // Shared ownership lets a started task hold its body even if a later install replaces the one in
  // the map.
  it->second.body = std::make_shared<const DeferredBody>(std::move(body));
}

std::vector<std::string> Dispatcher::registered_commands() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : bodies_) names.push_back(name);
  return names;
}

std::vector<Dispatcher::Registration> Dispatcher::registrations() const {
  std::vector<Registration> list;
  for (const auto& [name, entry] : bodies_) list.push_back({name, entry.runs, entry.times});
  return list;
}

bool Dispatcher::invoke_handler(Invocation invocation) {
  const auto it = bodies_.find(invocation.command);
  if (it == bodies_.end()) return false;
  if (it->second.runs == Runs::sync) {
    run_and_answer(*it->second.body, invocation);
    return true;
  }
  // Nothing keeps or cancels the task; a page that went away never sees the answer. The bodies
  // wait on servers and the keyring, so they run where a slow one holds no runtime worker.
  runtime_.spawn_blocking([body = it->second.body, inv = std::move(invocation)]() mutable { run_and_answer(*body, inv); });
  return true;
}

}  // namespace varnisk::commands
