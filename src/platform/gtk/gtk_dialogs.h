#pragma once
// Message boxes as GtkMessageDialogs, over the program window they belong to.
#include <functional>

#include "platform/dialogs.h"
#include "platform/gtk/gtk_desktop.h"

namespace varnisk::platform::gtk {

class GtkDialogs final : public Dialogs {
 public:
  // `desktop` finds a box's parent window; it outlives the dialogs.
  explicit GtkDialogs(const GtkDesktop& desktop) : desktop_(desktop) {}

  void message(const MessageBox& box, std::function<void(bool)> answer) override;

 private:
  const GtkDesktop& desktop_;
};

}  // namespace varnisk::platform::gtk
