#pragma once
// The toast backend over the desktop's notification service: notices become
// tagged desktop notices, and activations come back as (key, ToastActivation).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "notify/toast_backend.h"
#include "platform/notifications.h"

namespace varnisk::notify {

using ToastActivationCallback = std::function<void(const std::string& key, const ToastActivation& activation)>;

// Builds the desktop notice for a notification; pure, so the mapping is tested
// without a service.
platform::DesktopNotice desktop_notice_for(const Notification& notification,
                                           const platform::NotificationServiceInfo& service,
                                           const std::optional<std::string>& logo_path);

class DesktopToastBackend final : public ToastBackend {
 public:
  static constexpr std::size_t kShownCapacity = 64;

  DesktopToastBackend(std::shared_ptr<platform::DesktopNotifications> service, ToastActivationCallback on_activated);

  ToastCapabilities capabilities() const override;
  Status show(const Notification& notification) override;
  void remove(const std::string& key) override;
  std::string name() const override;
  void set_logo_path(std::optional<std::string> path) override;

 private:
  void on_service_activation(const platform::NoticeActivation& activation);

  std::shared_ptr<platform::DesktopNotifications> service_;
  ToastActivationCallback on_activated_;
  platform::NotificationServiceInfo info_;
  mutable std::mutex logo_mutex_;
  std::optional<std::string> logo_path_;
  mutable std::mutex shown_mutex_;
  std::deque<std::pair<std::string, std::string>> shown_;  // (tag, key), oldest first
};

}  // namespace varnisk::notify
