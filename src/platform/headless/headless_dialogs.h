#pragma once
// Message boxes without a display: each box is kept, and answered as the test
// scripted it (at once, or held until the test answers).
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dialogs.h"

namespace varnisk::platform::headless {

// How a dialog shown on the headless desktop is answered: at once, or held for the test to answer.
enum class MessageAnswer { Ok, Cancel, Hold };

class HeadlessDialogs final : public Dialogs {
 public:
  void message(const MessageBox& box, std::function<void(bool)> answer) override;

  // The answers of the next dialogs, in order; without one a dialog answers cancel at once.
  void script_message_answers(std::vector<MessageAnswer> answers);
  // Answers the oldest held dialog (none: the dialog goes away unanswered); false when none is held.
  bool answer_held_message(std::optional<bool> answer);
  const std::vector<MessageBox>& messages() const { return messages_; }

 private:
  std::vector<MessageBox> messages_;
  std::deque<MessageAnswer> scripted_answers_;
  std::deque<std::function<void(bool)>> held_answers_;
};

}  // namespace varnisk::platform::headless
