/*
 * Takes notices from the program and from server events, records them in the history and passes
 * them to the toast backend. NotificationCenter applies the policy to event notices and holds the
 * replaceable notifier; Notifier filters duplicates and folds bursts into a summary. The history,
 * the recent keys, the burst times and the notifier slot each have their own mutex, and none is
 * held during the backend's show.
 */
#include "events/notification_pipeline.h"

#include "core/log.h"

namespace varnisk::events {

void NotificationHistory::record(const Notification& notification, const NotificationContext& context) {
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps one per key and makes the latest notice the newest, so it
  // is dropped last.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == notification.key; });
  entries_.push_back(Entry{notification.key, notification, context});
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::optional<std::pair<Notification, NotificationContext>> NotificationHistory::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->key == key) return std::make_pair(it->notification, it->context);
  }
  return std::nullopt;
}

std::size_t NotificationHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Notifier::Notifier(std::shared_ptr<ToastBackend> backend, const core::Clock& clock, TextLookup text)
    : backend_(std::move(backend)), clock_(clock), text_(std::move(text)) {}

bool Notifier::accept_duplicate_key(std::string_view dedup_key) {
  const auto now = clock_.steady_now();
  std::lock_guard lock(recent_mutex_);
  // Runs even for an empty key, which then skips the filter. An entry exactly 600 seconds old
  // still blocks, and a refused repeat does not renew its time.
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
    // Each attempt is counted, including those folded into a summary, so a steady flood stays
    // folded until it slows down.
    burst_.push_back(now);
    attempts = burst_.size();
  }
  // The sixth notice within ten seconds becomes a summary with count 1, the seventh one with count
  // 2. Incoming calls are presented regardless, and any notice presented normally resets the
  // count.
  if (attempts > kBurstLimit && !notification.incoming_call) {
    const std::uint64_t count = suppressed_.fetch_add(1) + 1;
    (void)backend_->show(build_summary_notification(lang, count, text_));
    return;
  }
  suppressed_.store(0);
  if (auto shown = backend_->show(notification); !shown) {
    core::log_warn("varnisk::notify", "bildirim gösterilemedi: " + shown.error());
  }
}

Notification build_summary_notification(std::uint8_t lang, std::uint64_t count, const TextLookup& text) {
  Notification n;
  n.key = "summary";
  n.group = "summary";
  n.title = std::to_string(count) + " " + text(lang, "more_notifications");
  n.silent = true;
  return n;
}

NotificationCenter::NotificationCenter(std::function<std::optional<bool>()> policy_notifications,
                                       std::function<std::uint8_t()> ui_language)
    : policy_(std::move(policy_notifications)), ui_language_(std::move(ui_language)) {}

void NotificationCenter::install_notifier(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(slot_mutex_);
  notifier_ = std::move(notifier);
}

std::shared_ptr<Notifier> NotificationCenter::toast_backend() const {
  // The caller gets its own shared pointer, so a notifier replaced meanwhile lives until that
  // caller is done.
  std::lock_guard lock(slot_mutex_);
  return notifier_;
}

void NotificationCenter::show_notification(const std::string& key, const std::string& title, const std::string& body) {
  const auto notifier = toast_backend();
  // Without a notifier the program's own notices are not recorded either, unlike event notices.
  if (!notifier) return;
  Notification n;
  n.key = key;
  n.group = "system";
  n.title = title;
  n.body = body;
  n.silent = true;
  history_.record(n, NotificationContext{"/activity", std::nullopt, std::nullopt, {}});
  (void)notifier->accept_duplicate_key({});
  notifier->present_notification(n, ui_language());
}

void NotificationCenter::show_event_notification(Notification notification, const std::string& dedup_key,
                                                 NotificationContext context) {
  if (notifications_forbidden()) return;
  // Recorded ahead of the notifier and duplicate checks, so a notice that produces no toast can
  // still be found by key. A forbidding policy returns earlier and leaves no record.
  history_.record(notification, context);
  const auto notifier = toast_backend();
  if (!notifier) return;
  if (!notifier->accept_duplicate_key(dedup_key)) return;
  notifier->present_notification(notification, ui_language());
}

}  // namespace varnisk::events
