// Window state: maximized and fullscreen as GTK reports them, and each
// window's size and position kept between starts.
#include <string_view>

#include "core/log.h"
#include "platform/gtk/gtk_desktop_impl.h"

namespace varnisk::platform::gtk {
namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

gboolean GtkDesktop::Impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The normal size and position are kept while the window is neither
// maximized nor fullscreen, so an unmaximized window comes back as it was.
void GtkDesktop::Impl::note_geometry(AppWindow* w) {
  if (!gtk_widget_get_visible(w->window) || w->geometry.maximized || w->geometry.fullscreen) return;
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  if (width <= 0 || height <= 0) return;
  w->geometry.x = x;
  w->geometry.y = y;
  w->geometry.width = width;
  w->geometry.height = height;
  w->geometry_known = true;
}

void GtkDesktop::Impl::remember_geometry(AppWindow* w) {
  if (!window_states || !w->geometry_known) return;
  WindowGeometry g = w->geometry;
  g.visible = gtk_widget_get_visible(w->window);
  g.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
  window_states->update(w->label, g);
}

void GtkDesktop::Impl::save_window_states() {
  if (!window_states) return;
  if (auto saved = window_states->save(); !saved) {
    core::log_warn(kApp, "pencere durumu kaydedilemedi: " + saved.error());
  }
}

// Before the window is shown: where and how it was when it last closed.
void GtkDesktop::Impl::restore_geometry(AppWindow* w) {
  if (!window_states) return;
  const auto saved = window_states->saved(w->label);
  if (!saved) return;
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_default_size(window, saved->width, saved->height);
  gtk_window_move(window, saved->x, saved->y);
  gtk_window_set_decorated(window, saved->decorated);
  if (saved->maximized) gtk_window_maximize(window);
  if (saved->fullscreen) gtk_window_fullscreen(window);
  w->geometry = *saved;
  w->geometry_known = true;
}

}  // namespace varnisk::platform::gtk
