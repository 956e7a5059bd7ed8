#pragma once
// Every desktop notice passes through here: the history that activations look
// notices up in, the duplicate filter for server notices, the burst limit that
// folds a flood into one summary toast, and the hand-over to the toast backend.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.h"
#include "events/notification.h"
#include "events/toast_backend.h"
#include "state/state.h"

namespace varnisk::events {

// The toast backend with its duplicate and burst bookkeeping; the State's notifier slot holds it.
class Notifier {
 public:
  static constexpr auto kDuplicateWindow = std::chrono::seconds{600};
  static constexpr std::size_t kDuplicateCapacity = 512;
  static constexpr auto kBurstWindow = std::chrono::seconds{10};
  static constexpr std::size_t kBurstLimit = 5;

  Notifier(std::shared_ptr<ToastBackend> backend, const core::Clock& clock);

  ToastBackend& backend() const { return *backend_; }
  // Drops aged entries; with a non-empty key, false when the key was accepted
  // within the window, else remembers it and answers true.
  bool accept_duplicate_key(std::string_view dedup_key);
  // The burst limit and the backend's show.
  void present_notification(const Notification& notification, std::uint8_t lang);
  std::uint64_t suppressed() const { return suppressed_.load(); }

 private:
  std::shared_ptr<ToastBackend> backend_;
  const core::Clock& clock_;
  std::mutex recent_mutex_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_;
  std::mutex burst_mutex_;
  std::deque<std::chrono::steady_clock::time_point> burst_;
  std::atomic<std::uint64_t> suppressed_{0};
};

Notification build_summary_notification(std::uint8_t lang, std::uint64_t count);

// The notifier once set-up has built the backend; none before.
std::shared_ptr<Notifier> toast_backend(state::State& state);
void record_notification_history(state::State& state, const Notification& notification,
                                 const NotificationContext& context);
std::optional<std::pair<Notification, NotificationContext>> find_notification_by_key(state::State& state,
                                                                                     std::string_view key);
// The program's own notices (group "system"), shown only once a backend exists.
void show_notification(state::State& state, const std::string& key, const std::string& title, const std::string& body);
// Notices made from server events: policy, history, duplicates, burst, toast.
void show_event_notification(state::State& state, Notification notification, const std::string& dedup_key,
                             NotificationContext context);

}  // namespace varnisk::events
