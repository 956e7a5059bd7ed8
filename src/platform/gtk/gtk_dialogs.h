#pragma once
// Message boxes as GtkMessageDialogs, over the program window they belong to.
#include <functional>
#include <string>

#include "platform/dialogs.h"
#include "platform/gtk/gtk_desktop.h"

namespace varnisk::platform::gtk {

class GtkDialogs final : public Dialogs {
 public:
  // `desktop` finds a box's parent window; it outlives the dialogs. Every box's window is titled
  // `program_name`, so the desktop's window list and switcher say whose question it is.
  GtkDialogs(const GtkDesktop& desktop, std::string program_name)
      : desktop_(desktop), program_name_(std::move(program_name)) {}

  void message(const MessageBox& box, std::function<void(bool)> answer) override;

 private:
  const GtkDesktop& desktop_;
  std::string program_name_;
};

}  // namespace varnisk::platform::gtk
