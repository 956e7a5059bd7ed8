#pragma once
// Remote-control input without a display: every injected event is written to a
// shared record, one line each ("move 10 20", "button left down", "wheel 3 0",
// "key 30 down", "text é", "released"; a text stopped part way shows what was
// typed), so tests read the exact sequence. The record is shared with the input
// thread and guards itself. Tests may stall its display: each event then waits
// before it is written, as a call into an X connection that stopped answering.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace varnisk::platform::headless {

class InjectionRecord {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  // How many injectors were made so far.
  int made() const;
  void count_made();
  // Characters typed so far, counted one by one as a text goes.
  std::size_t typed() const;
  void count_typed();

  void stall_display();
  void resume_display();
  // How many events wait on the stalled display now.
  int waiting_on_display() const;
  // For the injector: returns once the display takes an event.
  void reach_display();

 private:
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  std::vector<std::string> lines_;
  int made_ = 0;
  std::size_t typed_ = 0;
  bool stalled_ = false;
  int waiting_ = 0;
};

// Injection that always works and writes to `record`.
InputInjection recording_input_injection(std::shared_ptr<InjectionRecord> record);

}  // namespace varnisk::platform::headless
