// Developer tool: a bare WebKitGTK window on one page, nothing else: the yardstick that
// bench/idle_wakeups.py measures the program's idle wake-ups against.
//   bare_webview URL [--hidden]
// With --hidden the window is built and loads its page but is never mapped, as the
// program's main window after a hidden start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webview URL [--hidden]\n");
    return 2;
  }
  const bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
  // The program sets it too; the comparison is of the same engine set-up.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  if (hidden) {
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
