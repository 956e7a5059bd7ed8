#pragma once
// The road of a controller's input to the desktop: a bounded channel of 512
// commands to the thread "varnisk-control", which alone owns the injector and
// the keys and buttons it holds down.
//
// Every queued input carries the id of its session. A reset (a session was
// taken or replaced) does not wait in the queue: it is a mark the thread looks
// at before the next input, so it can never be dropped by a full queue and it
// overtakes whatever is queued; the inputs of that session and older ones are
// dropped, queued or still on their way.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "meetings/input_event.h"
#include "platform/input_injector.h"

namespace varnisk::meetings {

inline constexpr std::size_t kInputQueueLimit = 512;

struct InputCommand {
  std::uint64_t session = 0;
  Ev ev;
  ControlDisplay display;  // where the session's positions land
};
// Release every held key and button and discard the injector.
struct ResetCommand {};
using InjectionCommand = std::variant<InputCommand, ResetCommand>;

class InputChannel {
 public:
  // False when the input was dropped: the queue is full, the channel closed, or
  // its session was already reset.
  bool push(InputCommand command);
  // Ends `session` and every older one: their queued inputs go, a reset is marked.
  void reset(std::uint64_t session);
  // The next command for the thread, a marked reset first; waits while there is
  // none. None once the channel is closed.
  std::optional<InjectionCommand> pop();
  void close();
  std::size_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<InputCommand> queue_;
  bool reset_marked_ = false;
  std::uint64_t reset_through_ = 0;  // inputs of sessions up to this id are stale
  bool closed_ = false;
};

// The injection thread's own state: the injector, made on the first input
// after start or after a reset, and what it holds down.
class Injection {
 public:
  explicit Injection(platform::InputInjection injection) : injection_(std::move(injection)) {}
  void handle(const InjectionCommand& command);

 private:
  void input(const InputCommand& command);
  void reset();
  void send_key(const std::string& name, bool press);
  void move(const ControlDisplay& display, PointerAt at);

  platform::InputInjection injection_;
  std::unique_ptr<platform::InputInjector> injector_;
  std::set<std::string> held_keys_;
  std::set<std::uint8_t> held_buttons_;
};

// The body of "varnisk-control": handles commands in arrival order until the channel closes.
void input_injection_loop(InputChannel& channel, platform::InputInjection injection);

// The sending side kept in `Control`: starts the channel and the thread on the
// first command and ends them when it goes.
class InputSender {
 public:
  explicit InputSender(platform::InputInjection injection) : injection_(std::move(injection)) {}
  ~InputSender();
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;

  // Never waits for room: a full queue sheds the input.
  void send_input(InputCommand command);
  void send_reset(std::uint64_t session);

 private:
  // The channel, started on first use; none when the thread cannot start. Caller holds mutex_.
  InputChannel* channel();

  platform::InputInjection injection_;
  std::mutex mutex_;
  std::shared_ptr<InputChannel> channel_;
  std::thread thread_;
};

}  // namespace varnisk::meetings
