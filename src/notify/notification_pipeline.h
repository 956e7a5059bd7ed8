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
#include "core/guarded.h"
#include "notify/notices.h"
#include "notify/notification.h"
#include "notify/toast_backend.h"
#include "state/state.h"

namespace varnisk::notify {

// The toast backend with its duplicate and burst bookkeeping; the center's notifier slot holds it.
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

// What every part that shows or looks up a notice shares: the notifier set-up
// installs and the history activations look notices up in. The program keeps one, and it is the
// `Notices` seam of the program's own notices.
class NotificationCenter final : public Notices {
 public:
  // Takes the UI language and the policy's notification switch from the State.
  explicit NotificationCenter(const state::State& state);
  NotificationCenter(std::uint8_t ui_language, bool policy_allows);
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  void show(const std::string& tag, const std::string& title, const std::string& body) override;

  const std::uint8_t ui_language;
  // False when the machine policy turns notifications off.
  const bool policy_allows;
  // Filled by set-up before the event loop starts, never emptied.
  core::Guarded<std::shared_ptr<Notifier>> notifier;
  // Newest last, unique keys, at most kNotificationHistoryLimit entries.
  core::Guarded<std::deque<NotificationEntry>> history;
};

// The notifier once set-up has built the backend; none before.
std::shared_ptr<Notifier> toast_backend(NotificationCenter& center);
void record_notification_history(NotificationCenter& center, const Notification& notification,
                                 const NotificationContext& context);
std::optional<std::pair<Notification, NotificationContext>> find_notification_by_key(NotificationCenter& center,
                                                                                     std::string_view key);
// The program's own notices (group "system"), shown only once a backend exists.
void show_notification(NotificationCenter& center, const std::string& key, const std::string& title,
                       const std::string& body);
// Notices made from server events: policy, history, duplicates, burst, toast.
void show_event_notification(NotificationCenter& center, Notification notification, const std::string& dedup_key,
                             NotificationContext context);

}  // namespace varnisk::notify
