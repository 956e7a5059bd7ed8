#pragma once
// What a click, a button or a reply on a toast does, on the main thread: look
// the notice up in the history and open its link, mark it read, open the
// quick-reply window, snooze, send the reply, or answer or decline a call.
#include <functional>
#include <string>

#include "notify/notification_actions.h"
#include "notify/toast_backend.h"

namespace varnisk::notify {

// The shell services an activation uses; the shell implements them on the main thread.
// The call window's answer (accept, decline ...) handed to the main window's page.
class CallAnswers {
 public:
  virtual ~CallAnswers() = default;
  virtual Status run_call_action(const std::string& call_id, const std::string& action) = 0;
};

class ActivationShell : public CallAnswers {
 public:
  virtual void show_main_window() = 0;
  virtual void navigate_main_window(const std::string& path_or_url) = 0;
  virtual void open_external_url(const std::string& url) = 0;
  // Builds the "quick-reply" window on "reply.html?{query}"; an error text on failure.
  virtual Status open_quick_reply_window(const std::string& query, const std::string& title) = 0;
  // Closes the "quick-reply" window when it is open; from any thread.
  virtual void close_quick_reply_window() = 0;
};

void handle_notification_action(const ActionDeps& deps, ActivationShell& shell, const std::string& key,
                                const ToastActivation& activation);
void open_notification_link(const state::State& state, ActivationShell& shell, const std::string& link);
// "key", "title" (120), "body" (300) and "lang", form-encoded.
std::string quick_reply_query(const Notification& notice, std::uint8_t lang);

}  // namespace varnisk::notify
