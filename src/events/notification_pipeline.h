#pragma once
// Every desktop notice passes through here: the history that activations look
// notices up in, the duplicate filter for server notices, the burst limit that
// folds a flood into one summary toast, and the hand-over to the toast backend.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.h"
#include "events/notification.h"
#include "events/toast_backend.h"
#include "events/toast_text.h"

namespace varnisk::events {

// At most 200 entries, oldest first, one per key; memory only.
class NotificationHistory {
 public:
  static constexpr std::size_t kCapacity = 200;
  void record(const Notification& notification, const NotificationContext& context);
  std::optional<std::pair<Notification, NotificationContext>> find(std::string_view key) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string key;
    Notification notification;
    NotificationContext context;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

// The toast backend with its duplicate and burst bookkeeping.
class Notifier {
 public:
  static constexpr auto kDuplicateWindow = std::chrono::seconds{600};
  static constexpr std::size_t kDuplicateCapacity = 512;
  static constexpr auto kBurstWindow = std::chrono::seconds{10};
  static constexpr std::size_t kBurstLimit = 5;

  Notifier(std::shared_ptr<ToastBackend> backend, const core::Clock& clock, TextLookup text);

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
  TextLookup text_;
  std::mutex recent_mutex_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_;
  std::mutex burst_mutex_;
  std::deque<std::chrono::steady_clock::time_point> burst_;
  std::atomic<std::uint64_t> suppressed_{0};
};

Notification build_summary_notification(std::uint8_t lang, std::uint64_t count, const TextLookup& text);

// What the pipeline needs of the application: the history, the notifier slot
// (empty until set-up builds the backend), the policy switch and the UI language.
class NotificationCenter {
 public:
  explicit NotificationCenter(std::function<std::optional<bool>()> policy_notifications = {},
                              std::function<std::uint8_t()> ui_language = {});

  void install_notifier(std::shared_ptr<Notifier> notifier);
  std::shared_ptr<Notifier> toast_backend() const;
  NotificationHistory& history() { return history_; }
  std::uint8_t ui_language() const { return ui_language_ ? ui_language_() : 0; }
  bool notifications_forbidden() const { return policy_ && policy_() == false; }

  // The program's own notices (group "system"), shown only once a backend exists.
  void show_notification(const std::string& key, const std::string& title, const std::string& body);
  // Notices made from server events: policy, history, duplicates, burst, toast.
  void show_event_notification(Notification notification, const std::string& dedup_key, NotificationContext context);

 private:
  std::function<std::optional<bool>()> policy_;
  std::function<std::uint8_t()> ui_language_;
  NotificationHistory history_;
  mutable std::mutex slot_mutex_;
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace varnisk::events
