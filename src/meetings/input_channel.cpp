/*
 * Passes input from the sending side to one thread that injects it. InputSender starts the channel
 * and the thread on first use; the loop then takes one command at a time with pop and lets
 * Injection turn it into injector calls. Taking the next command also tells the channel that the
 * one before is done. While a text is typed, its pause callback leads back into pause_typing,
 * which is how a reset or a close reaches the busy thread. The channel's mutex guards the queue,
 * counts and marks; Injection has no lock because its state belongs to the loop's thread.
 */
#include "meetings/input_channel.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "meetings/key_table.h"

namespace varnisk::meetings {
namespace {

constexpr std::string_view kControl = "varnisk::control";

std::size_t text_chars(const Ev& ev) {
  const auto* text = std::get_if<Text>(&ev);
  return text ? core::count_code_points(text->s) : 0;
}

// Any number other than 1 or 2 gives Left, so the range has to be checked before this point;
// within_limits admits only 0 to 2.
platform::MouseButton mouse_button(std::uint8_t b) {
  if (b == 1) return platform::MouseButton::Middle;
  if (b == 2) return platform::MouseButton::Right;
  return platform::MouseButton::Left;
}

}  // namespace

Result<void, InputRefusal> InputChannel::push(InputCommand command) {
  const std::size_t chars = text_chars(command.ev);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(InputRefusal::Closed);
    // reset_through_ starts at 0, so session 0 is always stale: usable ids start at 1 and must
    // grow.
    if (command.session <= reset_through_) return fail(InputRefusal::Stale);
    if (queue_.size() >= kInputQueueLimit) return fail(InputRefusal::Full);
    // With 3990 characters waiting, a text of 10 still fits and one of 11 is refused. Events
    // without text skip this test, so keys and moves pass even at the limit.
    if (chars > 0 && queued_chars_ + typing_chars_ + chars > kQueuedTextLimit) return fail(InputRefusal::TooMuchText);
    queue_.push_back(std::move(command));
    queued_chars_ += chars;
  }
  wake_.notify_all();
  return {};
}

void InputChannel::reset(std::uint64_t session) {
  {
    std::lock_guard lock(mutex_);
    // The mark never moves back: after a reset of session 7, a late reset of session 5 leaves it
    // at 7.
    reset_through_ = std::max(reset_through_, session);
    std::erase_if(queue_, [this](const InputCommand& c) {
      if (c.session > reset_through_) return false;
      queued_chars_ -= text_chars(c.ev);
      return true;
    });
    reset_marked_ = true;
  }
  wake_.notify_all();  // a text being typed stops at its next pause
}

std::optional<InjectionCommand> InputChannel::pop() {
  std::unique_lock lock(mutex_);
  // Asking for more means the last text is finished, so its characters stop counting before the
  // wait, not after it.
  typing_chars_ = 0;
  wake_.wait(lock, [this] { return reset_marked_ || closed_ || !queue_.empty(); });
  // The reset comes before the close and the queue, so a reset marked before closing is still
  // handed out. Several resets marked since the last pop become one command.
  if (reset_marked_) {
    reset_marked_ = false;
    return InjectionCommand{ResetCommand{}};
  }
  // Closing wins over the queue: inputs still waiting are dropped.
  if (closed_) return std::nullopt;
  InputCommand next = std::move(queue_.front());
  queue_.pop_front();
  typing_chars_ = text_chars(next.ev);
  typing_session_ = next.session;
  // The characters move from one count to the other under the same lock, so the sum that push
  // tests does not change here.
  queued_chars_ -= typing_chars_;
  return InjectionCommand{std::move(next)};
}

bool InputChannel::wait_for_command(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  typing_chars_ = 0;
  return wake_.wait_until(lock, deadline, [this] { return reset_marked_ || closed_ || !queue_.empty(); });
}

void InputChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

std::size_t InputChannel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t InputChannel::queued_text() const {
  std::lock_guard lock(mutex_);
  return queued_chars_ + typing_chars_;
}

bool InputChannel::pause_typing(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // wait_until returns the predicate's value, hence the negation: a deadline reached without a
  // stop means go on. A push wakes this wait too, but the predicate stays false and the wait
  // resumes. The reset mark is left for pop to take.
  return !wake_.wait_until(lock, deadline, [this] { return typing_stopped(); });
}

void Injection::handle(const InjectionCommand& command, const platform::TypingPause& pause) {
  if (const auto* input_command = std::get_if<InputCommand>(&command)) {
    input(*input_command, pause);
  } else {
    reset();
  }
  give_back_unused();
}

void Injection::give_back_unused() { give_back_due_ = injector_ ? injector_->give_back_unused() : std::nullopt; }

void Injection::type(const std::string& text, const platform::TypingPause& pause) {
  (void)injector_->text(text, [this, &pause](std::chrono::steady_clock::time_point deadline) {
    // The later of the two times wins: with the last pause ended at 10.0 ms and a pace of 1 ms, a
    // request for 10.4 ms waits until 11.0 ms. last_typed_ outlives the call, so the pace also
    // holds from one text to the next.
    deadline = std::max(deadline, last_typed_ + pace_);
    if (pause) {
      if (!pause(deadline)) return false;
    } else {
      std::this_thread::sleep_until(deadline);
    }
    last_typed_ = std::chrono::steady_clock::now();
    return true;
  });
}

void Injection::reset() {
  if (!injector_) return;
  // The releases need the injector, so they are sent before it is discarded; the next input makes
  // a new one.
  for (const auto& name : held_keys_) send_key(name, false);
  for (const auto b : held_buttons_) (void)injector_->button(mouse_button(b), false);
  injector_.reset();  // lets go of anything still down
  held_keys_.clear();
  held_buttons_.clear();
}

void Injection::send_key(const std::string& name, bool press) {
  const auto code = linux_key_code(name);
  if (!code) return;
  if (auto sent = injector_->key(*code, press); !sent) {
    core::log(core::LogLevel::Debug, kControl, "tuş gönderilemedi: " + sent.error());
  }
}

void Injection::move(const ControlDisplay& display, PointerAt at) {
  const DesktopPoint p = map_pointer(display, at);
  (void)injector_->move_pointer(static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y));
}

void Injection::input(const InputCommand& command, const platform::TypingPause& pause) {
  if (!injector_) {
    if (injection_.make) injector_ = injection_.make();
    if (!injector_) return;  // no injector to be had: the input is lost
    held_keys_.clear();
    held_buttons_.clear();
  }
  struct Inject {
    Injection& self;
    const ControlDisplay& display;
    const platform::TypingPause& pause;
    void operator()(const Move& e) const { self.move(display, e.at); }
    void operator()(const Down& e) const {
      self.move(display, e.at);
      // Only the first press of a button is sent, and Up releases only a button in the set. Key
      // presses differ: repeats are sent each time, while the set keeps the name once.
      if (self.held_buttons_.insert(e.b).second) (void)self.injector_->button(mouse_button(e.b), true);
    }
    void operator()(const Up& e) const {
      self.move(display, e.at);
      if (self.held_buttons_.erase(e.b) > 0) (void)self.injector_->button(mouse_button(e.b), false);
    }
    void operator()(const Wheel& e) const {
      self.move(display, e.at);
      if (e.dy != 0) (void)self.injector_->wheel(e.dy, 0);
      if (e.dx != 0) (void)self.injector_->wheel(0, e.dx);
    }
    void operator()(const KeyDown& e) const {
      self.send_key(e.c, true);
      self.held_keys_.insert(e.c);
    }
    void operator()(const KeyUp& e) const {
      self.send_key(e.c, false);
      self.held_keys_.erase(e.c);
    }
    void operator()(const Text& e) const { self.type(e.s, pause); }
  };
  std::visit(Inject{*this, command.display, pause}, command.ev);
}

void input_injection_loop(InputChannel& channel, platform::InputInjection injection) {
  Injection state(std::move(injection));
  const platform::TypingPause pause = [&channel](auto deadline) { return channel.pause_typing(deadline); };
  while (true) {
    // What the injector borrowed for typing goes back when it is due, also when no input comes.
    const auto due = state.give_back_due();
    // A true result means pop will not block: only this thread takes commands, and a reset that
    // empties the queue leaves its mark.
    if (due && !channel.wait_for_command(*due)) {
      state.give_back_unused();
      continue;
    }
    auto command = channel.pop();
    if (!command) break;
    state.handle(*command, pause);
  }
  // The channel closed: the injector goes with `state`, releasing what it holds.
}

InputSender::~InputSender() {
  std::shared_ptr<InputChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  // Closing has to come before the join, or the thread would wait in pop for ever.
  if (channel) channel->close();
  if (thread_.joinable()) thread_.join();
}

InputChannel* InputSender::channel() {
  if (channel_) return channel_.get();
  auto channel = std::make_shared<InputChannel>();
  try {
    // The thread holds its own reference to the channel and a copy of the injection, so injection_
    // is still there for another try if the start fails.
    thread_ = std::thread([channel, injection = injection_] {
      // Linux allows 15 characters in a thread name, and this one uses all 15; a longer name would
      // be refused.
      pthread_setname_np(pthread_self(), "varnisk-control");
      input_injection_loop(*channel, injection);
    });
  } catch (const std::system_error& e) {
    core::log_warn(kControl, std::string("giriş iş parçacığı başlatılamadı: ") + e.what());
    return nullptr;  // the command is lost; the next one tries again
  }
  channel_ = std::move(channel);
  return channel_.get();
}

Result<void, InputRefusal> InputSender::send_input(InputCommand command) {
  std::lock_guard lock(mutex_);
  InputChannel* channel = this->channel();
  if (!channel) return fail(InputRefusal::Closed);
  return channel->push(std::move(command));
}

void InputSender::send_reset(std::uint64_t session) {
  std::lock_guard lock(mutex_);
  if (InputChannel* channel = this->channel()) channel->reset(session);
}

}  // namespace varnisk::meetings
