#pragma once
// The road of a controller's input to the desktop: a bounded channel of 512
// commands to the thread "varnisk-control", which alone owns the injector and
// the keys and buttons it holds down.
//
// Every queued input carries the id of its session. A reset (a session was
// taken or replaced) does not wait in the queue: it is a mark the thread looks
// at before the next input and between two characters of a text, so it can
// never be dropped by a full queue and it overtakes whatever is queued; the
// inputs of that session and older ones are dropped, queued, being typed or
// still on their way. Marking it never waits for the thread: no lock here is
// held across a call to the display, which may stall.
//
// Texts are typed at a steady pace, and the characters waiting to be typed are
// bounded too, so queued text never keeps the controller's typing more than a
// few seconds behind.
#include <chrono>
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

#include "core/result.h"
#include "meetings/input_event.h"
#include "platform/input_injector.h"

namespace varnisk::meetings {

inline constexpr std::size_t kInputQueueLimit = 512;
// One character of a text per millisecond at most: the window that takes them keeps up.
inline constexpr std::chrono::microseconds kTypingPace{1000};
// Characters queued or being typed, at most: four seconds of typing at the pace above.
inline constexpr std::size_t kQueuedTextLimit = 4000;

struct InputCommand {
  std::uint64_t session = 0;
  Ev ev;
  ControlDisplay display;  // where the session's positions land
};
// Release every held key and button and discard the injector.
struct ResetCommand {};
using InjectionCommand = std::variant<InputCommand, ResetCommand>;

// Why an input was not queued.
enum class InputRefusal {
  Full,         // 512 commands wait already
  TooMuchText,  // its characters would pass kQueuedTextLimit
  Stale,        // its session was reset
  Closed,
};

class InputChannel {
 public:
  Result<void, InputRefusal> push(InputCommand command);
  // Ends `session` and every older one: their queued inputs go, a reset is
  // marked, and a text being typed stops before its next character. Returns at
  // once: a character already handed to the display may still arrive, none after it.
  void reset(std::uint64_t session);
  // The next command for the thread, a marked reset first; waits while there is
  // none. None once the channel is closed. The command before it is done.
  std::optional<InjectionCommand> pop();
  // Waits until `deadline` for a command (or the close); false when none came. The command
  // before it is done.
  bool wait_for_command(std::chrono::steady_clock::time_point deadline);
  void close();
  std::size_t queued() const;
  // Characters of the texts queued and of the one being typed.
  std::size_t queued_text() const;

  // For the input thread between two characters of a text: waits until
  // `deadline`, unless a reset or the close comes first; false then.
  bool pause_typing(std::chrono::steady_clock::time_point deadline);

 private:
  // Whether the text being typed is to stop: its session was reset, or the channel closed. Caller holds mutex_.
  bool typing_stopped() const { return closed_ || (reset_marked_ && typing_session_ <= reset_through_); }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<InputCommand> queue_;
  bool reset_marked_ = false;
  std::uint64_t reset_through_ = 0;  // inputs of sessions up to this id are stale
  bool closed_ = false;
  std::size_t queued_chars_ = 0;  // of the texts in queue_
  std::size_t typing_chars_ = 0;  // of the text popped last, until the next pop
  std::uint64_t typing_session_ = 0;
};

// The injection thread's own state: the injector, made on the first input
// after start or after a reset, and what it holds down.
class Injection {
 public:
  explicit Injection(platform::InputInjection injection, std::chrono::microseconds pace = kTypingPace)
      : injection_(std::move(injection)), pace_(pace) {}
  // `pause` waits between two characters of a text and says whether to go on;
  // the pace is kept on top of it.
  void handle(const InjectionCommand& command, const platform::TypingPause& pause = {});
  // When what the injector borrowed for typing is to be given back, if it is unused by then.
  std::optional<std::chrono::steady_clock::time_point> give_back_due() const { return give_back_due_; }
  void give_back_unused();

 private:
  void input(const InputCommand& command, const platform::TypingPause& pause);
  void type(const std::string& text, const platform::TypingPause& pause);
  void reset();
  void send_key(const std::string& name, bool press);
  void move(const ControlDisplay& display, PointerAt at);

  platform::InputInjection injection_;
  const std::chrono::microseconds pace_;
  std::chrono::steady_clock::time_point last_typed_{};
  std::unique_ptr<platform::InputInjector> injector_;
  std::set<std::string> held_keys_;
  std::set<std::uint8_t> held_buttons_;
  std::optional<std::chrono::steady_clock::time_point> give_back_due_;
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

  // Never waits for room: a full queue sheds the input, a text beyond the
  // character limit is refused (TooMuchText). Closed: the thread could not start.
  Result<void, InputRefusal> send_input(InputCommand command);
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
