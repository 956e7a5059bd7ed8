/*
 * Keeps two lists of notices: a history of each successful show, and those still on screen, where
 * a tag appears at most once. A one-shot error makes the next show fail before either list
 * changes. One mutex guards the lists, the error and the handler, and readers get copies.
 */
#include "platform/headless/headless_notifications.h"

#include <algorithm>

namespace varnisk::platform {

HeadlessNotifications::HeadlessNotifications(NotificationServiceInfo info) : info_(info) {}

NotificationServiceInfo HeadlessNotifications::capabilities() { return info_; }

Status HeadlessNotifications::show(const DesktopNotice& notice) {
  std::lock_guard lock(mutex_);
  if (next_error_) {
    std::string error = std::move(*next_error_);
    next_error_.reset();
    return fail(error);
  }
  shown_.push_back(notice);
  // A notice with the same tag is replaced and moves to the end: showing a, b, a leaves b, a on
  // screen and three entries in the history.
  std::erase_if(on_screen_, [&](const DesktopNotice& n) { return n.tag == notice.tag; });
  on_screen_.push_back(notice);
  return {};
}

void HeadlessNotifications::withdraw(const std::string& tag) {
  std::lock_guard lock(mutex_);
  // Noted even when no notice with this tag is on screen.
  withdrawn_.push_back(tag);
  std::erase_if(on_screen_, [&](const DesktopNotice& n) { return n.tag == tag; });
}

void HeadlessNotifications::set_activation_handler(std::function<void(const NoticeActivation&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<DesktopNotice> HeadlessNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> HeadlessNotifications::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::vector<DesktopNotice> HeadlessNotifications::on_screen() const {
  std::lock_guard lock(mutex_);
  return on_screen_;
}

void HeadlessNotifications::fail_next_show(std::string error) {
  std::lock_guard lock(mutex_);
  next_error_ = std::move(error);
}

void HeadlessNotifications::activate(const NoticeActivation& activation) {
  std::function<void(const NoticeActivation&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler runs unlocked and may itself call show, withdraw or
    // set_activation_handler.
    handler = handler_;
  }
  if (handler) handler(activation);
}

}  // namespace varnisk::platform
