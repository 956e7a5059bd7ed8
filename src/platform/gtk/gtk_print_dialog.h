#pragma once
// A page's window.print() without a nested main loop. WebKit's own "print" handler
// runs GTK's print dialog modally (gtk_dialog_run): while it is open, nothing of the
// program's other windows is delivered and the loop cannot be quit. Here the dialog is
// shown over the page's window, not modal, and its answer arrives in a callback, which
// prints through WebKit's print operation. The dialog goes with its window, and with
// the page that asked when the window leaves it.
#include <webkit2/webkit2.h>

namespace varnisk::platform::gtk {

// Handles the view's "print" signal; WebKit's own dialog never shows for it.
void print_without_blocking(WebKitWebView* view);

}  // namespace varnisk::platform::gtk
