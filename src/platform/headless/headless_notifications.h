/*
 * Stands in for the desktop's notification service: the overridden methods take the program's
 * calls, while the others let a test read the lists, plan a failure and fire an activation.
 */
#pragma once
// Records what the program shows and withdraws; tests trigger activations.
#include <mutex>
#include <vector>

#include "platform/notifications.h"

namespace varnisk::platform {

class HeadlessNotifications final : public DesktopNotifications {
 public:
  explicit HeadlessNotifications(NotificationServiceInfo info = {true, true, true, true, true});

  NotificationServiceInfo capabilities() override;
  Status show(const DesktopNotice& notice) override;
  void withdraw(const std::string& tag) override;
  std::string name() const override { return "headless"; }
  void set_activation_handler(std::function<void(const NoticeActivation&)> handler) override;

  // The notices that show accepted, oldest first, with replaced and withdrawn ones kept.
  std::vector<DesktopNotice> shown() const;
  std::vector<std::string> withdrawn() const;
  // The notices still on screen: shown, not replaced, not withdrawn.
  std::vector<DesktopNotice> on_screen() const;
  // Holds for one show only; calling this again before that show replaces the text.
  void fail_next_show(std::string error);
  // Runs the handler on the calling thread, without checking the activation against the notices on
  // screen.
  void activate(const NoticeActivation& activation);

 private:
  NotificationServiceInfo info_;
  mutable std::mutex mutex_;
  std::vector<DesktopNotice> shown_;
  std::vector<std::string> withdrawn_;
  std::vector<DesktopNotice> on_screen_;
  std::optional<std::string> next_error_;
  std::function<void(const NoticeActivation&)> handler_;
};

}  // namespace varnisk::platform
