#pragma once
// One page call through a dispatcher, as the shell makes it, and its one answer from whichever
// thread gives it. The wait is bounded by the shared limit, so a body that never answers fails
// its test instead of hanging the run; `step` runs between two looks (drain a fake
// loop, move a manual clock) for bodies that answer only once the test moves something.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatcher.h"
#include "support/bounded_wait.h"

namespace varnisk::testing {

// What `call_command` answers in place of the command: no body is installed for it, or it did not
// answer within the limit. No command rejects with these texts.
inline constexpr const char* kNoBody = "(no body installed for the command)";
inline constexpr const char* kNoAnswer = "(no answer within the limit)";

// The invocation's own reply is replaced.
inline commands::Answer call_command(commands::Dispatcher& dispatcher, commands::Invocation invocation,
                                     const std::function<void()>& step = {},
                                     std::chrono::milliseconds limit = kWaitLimit) {
  struct Slot {
    std::mutex mutex;
    std::optional<commands::Answer> answer;
  };
  auto slot = std::make_shared<Slot>();  // a late answer after the limit lands here, not on the stack
  invocation.reply = [slot](commands::Answer answer) {
    std::lock_guard lock(slot->mutex);
    slot->answer = std::move(answer);
  };
  if (!dispatcher.invoke_handler(std::move(invocation))) return fail(kNoBody);
  const auto answered = [&] {
    std::lock_guard lock(slot->mutex);
    return slot->answer.has_value();
  };
  const bool in_time = wait_until(
      [&] {
        if (step) step();
        return answered();
      },
      limit, std::chrono::milliseconds{1});
  if (!in_time) return fail(kNoAnswer);
  std::lock_guard lock(slot->mutex);
  return std::move(*slot->answer);
}

// An answer as tests compare it: its JSON text, or "error: " and the rejection text.
inline std::string answer_text(const commands::Answer& answer) {
  return answer ? answer->dump() : "error: " + answer.error();
}

}  // namespace varnisk::testing
