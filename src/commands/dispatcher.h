#pragma once
// The one door of page commands: the shell hands every admitted call to
// `invoke_handler`, which runs a synchronous command at once on the calling (main)
// thread or starts an asynchronous one as a task on the async runtime. Each call is
// answered exactly once, with a JSON value or a rejection text.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/command_table.h"
#include "core/async_runtime.h"
#include "core/result.h"

namespace varnisk::commands {

// Answers keep their keys in the order the command writes them.
using AnswerJson = nlohmann::ordered_json;
using Answer = Result<AnswerJson>;

struct Invocation {
  std::string command;
  Payload payload = core::Json::object();
  std::string window_label;  // the calling window, e.g. "main", "w2", "about"
  std::string page_url;      // the calling page's current URL; empty when it cannot be read
  std::function<void(Answer)> reply;
  std::string args_text{};  // the arguments as the page sent them (a JSON object text)
};

// What a command body sees of its call.
struct CommandCall {
  const Invocation& invocation;
  Args args;
};

using CommandBody = std::function<Answer(const CommandCall&)>;
// A body that answers later, through `reply`, exactly once: for commands that
// wait on the user (a consent dialog) or on the main thread. It copies what it
// needs from the call before it returns; no thread waits for the answer.
using Reply = std::function<void(Answer)>;
using DeferredBody = std::function<void(const CommandCall&, Reply reply)>;

class Dispatcher {
 public:
  explicit Dispatcher(core::AsyncRuntime& runtime) : runtime_(runtime) {}

  // Installs the body of one of the known commands; false for an unknown name.
  bool register_command(std::string_view name, CommandBody body);
  bool register_deferred_command(std::string_view name, DeferredBody body);
  // A shell plugin command ("plugin:window|start_dragging") that the program itself
  // carries out; it runs like a synchronous command. False for other names.
  bool register_plugin_command(std::string_view name, CommandBody body);
  std::vector<std::string> registered_commands() const;
  // Each name with a body, how it runs and how many times a body was installed for it (a
  // later body replaces the earlier one): what the assembled program's checks compare.
  struct Registration {
    std::string name;
    Runs runs;
    int times;
    bool operator==(const Registration&) const = default;
  };
  std::vector<Registration> registrations() const;

  // True when the name is a command with a body: the call is taken over and answered
  // (later, for an asynchronous command). False leaves the call to the shell, which
  // rejects it with "Command {} not found". Registration happens before the first call.
  bool invoke_handler(Invocation invocation);

 private:
  struct Entry {
    Runs runs;
    std::shared_ptr<const DeferredBody> body;
    int times = 1;
  };
  void install(std::string_view name, Runs runs, DeferredBody body);
  core::AsyncRuntime& runtime_;
  std::map<std::string, Entry, std::less<>> bodies_;
};

// A body's answer of nothing: JSON null.
inline Answer answer_null() { return AnswerJson(nullptr); }

}  // namespace varnisk::commands
