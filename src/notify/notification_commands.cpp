/*
 * Offers two commands that answer at once with a short status: one shows a sample notice, the
 * other queues a reply to a notice found in the history by key.
 */
#include "notify/notification_commands.h"

#include "core/text.h"
#include "notify/notification_pipeline.h"
#include "state/texts.h"

namespace varnisk::notify {

Status test_notification(NotificationCenter& notices) {
  const auto notifier = toast_backend(notices);
  if (!notifier) return fail("unavailable");
  const std::uint8_t lang = notices.ui_language;
  Notification n;
  n.key = "test";
  n.group = "test";
  n.title = "Varnisk Hub";
  n.body = std::string(state::localized_text(lang, "connected"));
  n.actions = {{"open", std::string(state::localized_text(lang, "act_open"))}};
  // Stored before the toast appears, so the history can already resolve the key "test". The
  // context has no account mark, which makes the notice the program's own.
  record_notification_history(notices, n,
                              NotificationContext{"/settings/desktop", std::nullopt, std::nullopt,
                                                  {{"open", "/settings/desktop"}}});
  (void)notifier->accept_duplicate_key({});
  notifier->present_notification(n, lang);
  return {};
}

Status quick_reply(const ActionDeps& deps, const std::string& key, const std::string& text,
                   const std::function<void()>& close_quick_reply_window) {
  auto found = find_notification_by_key(deps.notices, key);
  if (!found) return fail("unknown");
  if (core::trim_unicode_white_space(text).empty()) return fail("empty");
  // Success means queued, not sent: a later send failure shows up as a notice. The context is
  // copied, so the task doesn't depend on the history entry.
  deps.runtime.spawn_blocking([deps, context = found->second, text] { quick_reply_for_notice(deps, context, text); });
  if (close_quick_reply_window) close_quick_reply_window();
  return {};
}

}  // namespace varnisk::notify
