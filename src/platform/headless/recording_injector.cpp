/*
 * Turns injected input into text lines in a record that tests and the input thread share. An event
 * first passes reach_display, which blocks while the display is stalled, and only then is its line
 * added. The factory and its injectors hold the record by shared_ptr, so it lives as long as they
 * do. Each record method takes the mutex for itself, so lines from two injectors may interleave.
 */
#include "platform/headless/recording_injector.h"

#include "core/text.h"

namespace varnisk::platform::headless {
namespace {

const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Middle: return "middle";
    case MouseButton::Right: return "right";
  }
  return "left";
}

class RecordingInjector final : public InputInjector {
 public:
  explicit RecordingInjector(std::shared_ptr<InjectionRecord> record) : record_(std::move(record)) {}
  // A real injector lets go of what it holds when it goes; the record notes that it went.
  ~RecordingInjector() override {
    // Destruction waits on a stalled display too, so a test must resume the display before it
    // joins a thread that destroys the injector.
    record_->reach_display();
    record_->add("released");
  }

  Status move_pointer(std::int32_t x, std::int32_t y) override {
    record_->reach_display();
    record_->add("move " + std::to_string(x) + " " + std::to_string(y));
    return {};
  }
  Status button(MouseButton button, bool press) override {
    record_->reach_display();
    record_->add(std::string("button ") + button_name(button) + (press ? " down" : " up"));
    return {};
  }
  Status wheel(std::int32_t vertical, std::int32_t horizontal) override {
    record_->reach_display();
    record_->add("wheel " + std::to_string(vertical) + " " + std::to_string(horizontal));
    return {};
  }
  Status key(std::uint16_t linux_code, bool press) override {
    record_->reach_display();
    record_->add("key " + std::to_string(linux_code) + (press ? " down" : " up"));
    return {};
  }
  // One line for what was typed, also when the pause stopped it part way.
  Status text(std::string_view utf8, const TypingPause& pause) override {
    std::size_t pos = 0;
    // The pause is asked before each character, and false ends the text there; a stall can also
    // hold it between two characters.
    while (pos < utf8.size() && pause(std::chrono::steady_clock::time_point{})) {
      record_->reach_display();
      (void)core::next_code_point(utf8, pos);
      record_->count_typed();
    }
    // Here pos is a byte offset just past the last character typed. Stopping "éa" after one
    // character leaves pos at 2, as é takes two bytes in UTF-8, so the line is "text é" and the
    // typed count rose by 1. Nothing typed means no line.
    if (pos > 0) record_->add("text " + std::string(utf8.substr(0, pos)));
    return {};
  }

 private:
  std::shared_ptr<InjectionRecord> record_;
};

}  // namespace

void InjectionRecord::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> InjectionRecord::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int InjectionRecord::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

void InjectionRecord::count_made() {
  std::lock_guard lock(mutex_);
  ++made_;
}

std::size_t InjectionRecord::typed() const {
  std::lock_guard lock(mutex_);
  return typed_;
}

void InjectionRecord::count_typed() {
  std::lock_guard lock(mutex_);
  ++typed_;
}

void InjectionRecord::stall_display() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void InjectionRecord::resume_display() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  resumed_.notify_all();
}

int InjectionRecord::waiting_on_display() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void InjectionRecord::reach_display() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Waiting releases the mutex, so tests can still read the record and resume the display. Without
  // a stall this returns at once.
  resumed_.wait(lock, [this] { return !stalled_; });
  --waiting_;
}

InputInjection recording_input_injection(std::shared_ptr<InjectionRecord> record) {
  InputInjection injection;
  injection.supported = true;
  injection.make = [record]() -> std::unique_ptr<InputInjector> {
    record->count_made();
    return std::make_unique<RecordingInjector>(record);
  };
  return injection;
}

}  // namespace varnisk::platform::headless
