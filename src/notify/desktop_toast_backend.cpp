/*
 * Turns notifications into tagged notices for the desktop's service, and activations back into a
 * key and a parsed action. show() hands the notice to the service and then records its (tag, key)
 * pair; the activation handler looks the tag up in that list to recover the key. One mutex guards
 * the logo path and another the shown list, and neither is held during a call into the service or
 * the activation callback.
 */
#include "notify/desktop_toast_backend.h"

#include "core/log.h"

namespace varnisk::notify {
namespace {

// A reply box needs three things at once: service support, a placeholder (an empty string counts)
// and an action with the id "reply".
bool has_inline_reply(const Notification& n, const platform::NotificationServiceInfo& service) {
  const bool reply_action =
      std::any_of(n.actions.begin(), n.actions.end(), [](const ToastAction& a) { return a.id == "reply"; });
  return service.inline_reply && n.reply_placeholder.has_value() && reply_action;
}

}  // namespace

platform::DesktopNotice desktop_notice_for(const Notification& n, const platform::NotificationServiceInfo& service,
                                           const std::optional<std::string>& logo_path) {
  platform::DesktopNotice notice;
  notice.tag = toast_tag(n.key);
  notice.summary = n.title;
  notice.body = service.body_markup ? xml_escape(n.body) : n.body;
  notice.click_key = "action=click";
  const bool inline_reply = has_inline_reply(n, service);
  if (inline_reply) notice.reply_placeholder = n.reply_placeholder;
  for (std::size_t i = 0; i < n.actions.size() && i < 5; ++i) {
    const ToastAction& a = n.actions[i];
    // Without inline reply, the "reply" action takes the else branch and becomes an ordinary
    // button with its own label.
    if (a.id == "reply" && inline_reply) {
      notice.buttons.push_back({"action=reply", n.send_label.empty() ? a.label : n.send_label});
    } else {
      notice.buttons.push_back({toast_action_arguments(a.id), a.label});
    }
  }
  if (n.image && n.image->path && !n.image->path->empty()) {
    notice.image_path = n.image->path;
  } else {
    notice.image_path = logo_path;
  }
  // Silent wins over the ring: a silent incoming call gets the Silent sound but is still flagged
  // as a call below.
  notice.sound = n.silent ? platform::NoticeSound::Silent
                          : (n.incoming_call ? platform::NoticeSound::Ring : platform::NoticeSound::Normal);
  notice.incoming_call = n.incoming_call;
  return notice;
}

// info_ is read through the member service_, since the parameter has been moved from by then; this
// relies on service_ being declared before info_.
DesktopToastBackend::DesktopToastBackend(std::shared_ptr<platform::DesktopNotifications> service,
                                         ToastActivationCallback on_activated)
    : service_(std::move(service)), on_activated_(std::move(on_activated)), info_(service_->capabilities()) {
  service_->set_activation_handler([this](const platform::NoticeActivation& a) { on_service_activation(a); });
  core::log_info("varnisk::notify", "bildirim arka ucu: " + name());
}

ToastCapabilities DesktopToastBackend::capabilities() const { return {info_.actions, info_.inline_reply}; }

Status DesktopToastBackend::show(const Notification& notification) {
  std::optional<std::string> logo;
  {
    std::lock_guard lock(logo_mutex_);
    logo = logo_path_;
  }
  const platform::DesktopNotice notice = desktop_notice_for(notification, info_, logo);
  if (auto shown = service_->show(notice); !shown) return fail("toast: " + shown.error());
  std::lock_guard lock(shown_mutex_);
  // The key's earlier entry goes first, so a repeated show moves it to the newest end; a 65th
  // distinct key pushes out the oldest.
  std::erase_if(shown_, [&](const auto& entry) { return entry.second == notification.key; });
  shown_.emplace_back(notice.tag, notification.key);
  while (shown_.size() > kShownCapacity) shown_.pop_front();
  return {};
}

void DesktopToastBackend::remove(const std::string& key) {
  {
    std::lock_guard lock(shown_mutex_);
    std::erase_if(shown_, [&](const auto& entry) { return entry.second == key; });
  }
  service_->withdraw(toast_tag(key));
}

std::string DesktopToastBackend::name() const { return service_->name(); }

void DesktopToastBackend::set_logo_path(std::optional<std::string> path) {
  std::lock_guard lock(logo_mutex_);
  logo_path_ = std::move(path);
}

void DesktopToastBackend::on_service_activation(const platform::NoticeActivation& activation) {
  std::string key;
  {
    std::lock_guard lock(shown_mutex_);
    for (const auto& [tag, shown_key] : shown_) {
      if (tag == activation.tag) key = shown_key;
    }
  }
  // A tag that left the shown list is still a short key's own name.
  if (key.empty()) {
    // An "h:" tag can't be used as a key, so without a list entry its activation is dropped; a tag
    // "test" would itself become the key.
    if (activation.tag.starts_with("h:")) return;
    key = activation.tag;
  }
  if (on_activated_) on_activated_(key, parse_toast_activation(activation.key, activation.reply_text));
}

}  // namespace varnisk::notify
