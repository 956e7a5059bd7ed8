#include "platform/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/gtk/gtk_answer_delay.h"

namespace varnisk::platform::gtk {

// The dialog holds its own answer: nothing of it refers back to this object.
void GtkDialogs::message(const MessageBox& box, std::function<void(bool)> answer) {
  GtkWindow* parent = nullptr;
  if (box.parent_label) {
    if (GtkWidget* window = desktop_.native_window(*box.parent_label)) parent = GTK_WINDOW(window);
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             box.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                             "%s", box.title.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), program_name_.c_str());
  if (box.warning) {
    // A consent question: above everything, and its window cannot be used behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (parent) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", box.message.c_str());
  if (box.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), box.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label.c_str(), GTK_RESPONSE_OK);
  // Enter pressed by habit must not give consent.
  if (box.warning && box.cancel_label) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  delay_answers(GTK_DIALOG(dialog), box.answer_delay);
  auto* callback = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        // Taken out first: answered once, even if the answer destroys the dialog.
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        if (auto pending = std::exchange(*cb, nullptr)) pending(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags{});
  // A dialog that goes unanswered (destroyed with its window) is a dismissal: its
  // asker would otherwise wait for good. "destroy" runs before the callback is freed.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* cb = static_cast<std::function<void(bool)>*>(data);
                     if (auto pending = std::exchange(*cb, nullptr)) pending(false);
                   }),
                   callback);
  gtk_widget_show(dialog);
}

}  // namespace varnisk::platform::gtk
