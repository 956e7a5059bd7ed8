/*
 * Settles each message box from a queue of scripted answers, oldest first, and parks the callback
 * in a second queue when the script says Hold.
 */
#include "platform/headless/headless_dialogs.h"

#include <utility>

namespace varnisk::platform::headless {

void HeadlessDialogs::message(const MessageBox& box, std::function<void(bool)> answer) {
  messages_.push_back(box);
  MessageAnswer scripted = MessageAnswer::Cancel;
  if (!scripted_answers_.empty()) {
    scripted = scripted_answers_.front();
    scripted_answers_.pop_front();
  }
  if (scripted == MessageAnswer::Hold) {
    held_answers_.push_back(std::move(answer));
    return;
  }
  if (answer) answer(scripted == MessageAnswer::Ok);
}

void HeadlessDialogs::script_message_answers(std::vector<MessageAnswer> answers) {
  scripted_answers_.assign(answers.begin(), answers.end());
}

bool HeadlessDialogs::answer_held_message(std::optional<bool> answer) {
  if (held_answers_.empty()) return false;
  // The callback leaves the queue before it runs, so it may open another box or answer the next
  // held one without disturbing this call.
  auto callback = std::move(held_answers_.front());
  held_answers_.pop_front();
  if (answer && callback) callback(*answer);
  return true;  // an unanswered dialog's callback is dropped here
}

}  // namespace varnisk::platform::headless
