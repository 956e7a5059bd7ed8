#pragma once
// A one-shot channel in continuation form: the sender delivers one value to the
// receiving callback; a sender dropped without sending delivers "closed" (none).
// Nobody waits on it, so a dialog that stays open holds no thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnisk::core {

template <typename T>
class OneShotSender {
 public:
  using Receiver = std::function<void(std::optional<T>)>;

  explicit OneShotSender(Receiver receiver) : slot_(std::make_shared<Slot>(std::move(receiver))) {}

  // Delivers `value`; later sends, and the drop of the last copy, do nothing.
  void send(T value) const { slot_->deliver(std::optional<T>(std::move(value))); }

 private:
  struct Slot {
    explicit Slot(Receiver r) : receiver(std::move(r)) {}
    ~Slot() { deliver(std::nullopt); }
    void deliver(std::optional<T> value) {
      Receiver taken;
      {
        std::lock_guard lock(mutex);
        taken = std::exchange(receiver, nullptr);
      }
      if (taken) taken(std::move(value));
    }
    std::mutex mutex;
    Receiver receiver;
  };
  // Shared, so the sender fits a copyable std::function; the channel closes with the last copy.
  std::shared_ptr<Slot> slot_;
};

}  // namespace varnisk::core
