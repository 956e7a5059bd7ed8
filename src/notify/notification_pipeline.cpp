#include "notify/notification_pipeline.h"

#include "core/log.h"
#include "state/texts.h"

namespace varnisk::notify {

Notifier::Notifier(std::shared_ptr<ToastBackend> backend, const core::Clock& clock)
    : backend_(std::move(backend)), clock_(clock) {}

bool Notifier::accept_duplicate_key(std::string_view dedup_key) {
  const auto now = clock_.steady_now();
  std::lock_guard lock(recent_mutex_);
  while (!recent_.empty() && (now - recent_.front().second > kDuplicateWindow || recent_.size() > kDuplicateCapacity)) {
    recent_.pop_front();
  }
  if (dedup_key.empty()) return true;
  for (const auto& [key, at] : recent_) {
    if (key == dedup_key) return false;
  }
  recent_.emplace_back(std::string(dedup_key), now);
  return true;
}

void Notifier::present_notification(const Notification& notification, std::uint8_t lang) {
  const auto now = clock_.steady_now();
  std::size_t attempts = 0;
  {
    std::lock_guard lock(burst_mutex_);
    while (!burst_.empty() && now - burst_.front() > kBurstWindow) burst_.pop_front();
    burst_.push_back(now);
    attempts = burst_.size();
  }
  if (attempts > kBurstLimit && !notification.incoming_call) {
    const std::uint64_t count = suppressed_.fetch_add(1) + 1;
    (void)backend_->show(build_summary_notification(lang, count));
    return;
  }
  suppressed_.store(0);
  if (auto shown = backend_->show(notification); !shown) {
    core::log_warn("varnisk::notify", "bildirim gösterilemedi: " + shown.error());
  }
}

Notification build_summary_notification(std::uint8_t lang, std::uint64_t count) {
  Notification n;
  n.key = "summary";
  n.group = "summary";
  n.title = std::to_string(count) + " " + std::string(state::localized_text(lang, "more_notifications"));
  n.silent = true;
  return n;
}

NotificationCenter::NotificationCenter(const state::State& state)
    : NotificationCenter(state.ui_language, state.managed.notifications != false) {}

NotificationCenter::NotificationCenter(std::uint8_t ui_language, bool policy_allows)
    : ui_language(ui_language), policy_allows(policy_allows) {}

void NotificationCenter::show(const std::string& tag, const std::string& title, const std::string& body) {
  show_notification(*this, tag, title, body);
}

std::shared_ptr<Notifier> toast_backend(NotificationCenter& center) { return center.notifier.copy(); }

void record_notification_history(NotificationCenter& center, const Notification& notification,
                                 const NotificationContext& context) {
  center.history.with([&](std::deque<NotificationEntry>& history) {
    std::erase_if(history, [&](const NotificationEntry& e) { return e.key == notification.key; });
    history.push_back(NotificationEntry{notification.key, notification, context});
    while (history.size() > kNotificationHistoryLimit) history.pop_front();
  });
}

std::optional<std::pair<Notification, NotificationContext>> find_notification_by_key(NotificationCenter& center,
                                                                                     std::string_view key) {
  return center.history.with(
      [&](const std::deque<NotificationEntry>& history) -> std::optional<std::pair<Notification, NotificationContext>> {
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
          if (it->key == key) return std::make_pair(it->notification, it->context);
        }
        return std::nullopt;
      });
}

void show_notification(NotificationCenter& center, const std::string& key, const std::string& title,
                       const std::string& body) {
  const auto notifier = toast_backend(center);
  if (!notifier) return;
  Notification n;
  n.key = key;
  n.group = "system";
  n.title = title;
  n.body = body;
  n.silent = true;
  record_notification_history(center, n, NotificationContext{"/activity", std::nullopt, std::nullopt, {}});
  (void)notifier->accept_duplicate_key({});
  notifier->present_notification(n, center.ui_language);
}

void show_event_notification(NotificationCenter& center, Notification notification, const std::string& dedup_key,
                             NotificationContext context) {
  if (!center.policy_allows) return;
  record_notification_history(center, notification, context);
  const auto notifier = toast_backend(center);
  if (!notifier) return;
  if (!notifier->accept_duplicate_key(dedup_key)) return;
  notifier->present_notification(notification, center.ui_language);
}

}  // namespace varnisk::notify
