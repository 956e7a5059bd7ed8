#include "platform/gtk/gtk_print_dialog.h"

#include <gtk/gtkunixprint.h>

#include <string>

#include "core/log.h"
#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {
namespace {

constexpr const char* kApp = "varnisk::app";

// What WebKit's printing does itself, so the dialog offers it for any printer.
constexpr auto kPrintCapabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
    GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

// The print dialog open over `window`, if any.
GtkWidget* print_dialog_over(GtkWindow* window) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it && !found; it = it->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(it->data) && gtk_window_get_transient_for(GTK_WINDOW(it->data)) == window) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return found;
}

// The dialog a view's page asked for, kept on the view while it is open.
constexpr const char* kAskedDialog = "varnisk-print-dialog";

// A new document in the view's main frame (another site, another page, a reload; a
// fragment or history-state change is none): the page that asked is gone, and so is its
// dialog, whose Print would print whatever the window shows now.
void on_page_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto* dialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), kAskedDialog))) {
    gtk_widget_destroy(dialog);
  }
}

// Ties `dialog` to the page of `view`; the tie goes with whichever of the two goes first.
void tie_to_page(GtkWidget* dialog, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kAskedDialog, dialog);
  g_signal_connect_object(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer asked_by) {
                            g_object_set_data(G_OBJECT(asked_by), kAskedDialog, nullptr);
                          }),
                          view, GConnectFlags{});
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  core::log_warn(kApp, std::string("yazdırılamadı: ") + (error ? error->message : ""));
}

// The user's answer. The operation was held for it; printing keeps it until it finished.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* held = static_cast<glib::Object<WebKitPrintOperation>*>(data);
  if (response == GTK_RESPONSE_OK && *held) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    glib::Object<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(unix_dialog));
    WebKitPrintOperation* operation = held->release();
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                       g_object_unref(done);
                     }),
                     nullptr);
    webkit_print_operation_print(operation);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A page whose window nobody sees opens no dialog.
  if (!gtk_widget_is_toplevel(toplevel) || !gtk_widget_get_visible(toplevel)) return TRUE;
  GtkWindow* window = GTK_WINDOW(toplevel);
  // One dialog per window, however often the page asks. Asking again brings nothing
  // forward: a page calling print() in a loop must not take the focus from the user.
  if (print_dialog_over(window)) return TRUE;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, window);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, kPrintCapabilities);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
  }
  auto* held = new glib::Object<WebKitPrintOperation>(WEBKIT_PRINT_OPERATION(g_object_ref(operation)));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), held,
      [](gpointer data, GClosure*) { delete static_cast<glib::Object<WebKitPrintOperation>*>(data); },
      GConnectFlags{});
  tie_to_page(dialog, view);
  gtk_widget_show(dialog);
  return TRUE;  // WebKit's own modal dialog never runs
}

}  // namespace

void print_without_blocking(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_page_changed), nullptr);
}

}  // namespace varnisk::platform::gtk
