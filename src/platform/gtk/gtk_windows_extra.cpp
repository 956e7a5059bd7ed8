/*
 * Styles a window before it is shown, then reads and changes the geometry of windows found by
 * label. GDK counts in application pixels, so displays and frames are multiplied by the scale
 * factor on the way out, and move targets are divided by it on the way in. Sizes given to
 * resize_window pass through unscaled. The styling has to run before the window is realized,
 * because the visual and the window-manager functions are settled at that point.
 */
#include "platform/gtk/gtk_windows_extra.h"

#include <algorithm>
#include <cmath>

#include "platform/gtk/gtk_window_style.h"

namespace varnisk::platform::gtk {
namespace {

// The window-manager functions a window offers; a window that may not be
// minimized or maximized loses those buttons (Motif hints, read by most WMs).
void restrict_functions(GtkWidget* widget, gpointer data) {
  // Runs on "realize", since the GdkWindow that takes the hints does not exist earlier. The
  // function bits travel inside the data pointer itself, so there is nothing to free.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window) gdk_window_set_functions(window, static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
}

int scale_of(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return scale > 0 ? scale : 1;
}

// Gives null when the window's direct child is not a web view, so callers must check.
WebKitWebView* view_of(GtkWidget* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace

void apply_window_style(GtkWindow* window, WebKitWebView* view, const WindowOptions& options) {
  const WindowStyle& style = options.style;
  gtk_window_set_decorated(window, style.decorated);
  gtk_window_set_resizable(window, style.resizable);
  if (!style.resizable) {
    // A fixed window takes its child's size request, not its default size.
    gtk_widget_set_size_request(GTK_WIDGET(view), options.width, options.height);
  }
  // The mask lists what is kept, so move and close are always put in. A window that is only barred
  // from resizing ends up with move, close, minimize and maximize.
  if (!style.minimizable || !style.maximizable || !style.resizable) {
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (style.resizable) functions |= GDK_FUNC_RESIZE;
    if (style.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (style.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    g_signal_connect(window, "realize", G_CALLBACK(restrict_functions), GINT_TO_POINTER(functions));
  }
  gtk_window_set_keep_above(window, style.always_on_top);
  gtk_window_set_focus_on_map(window, style.focus_on_show);
  gtk_window_set_skip_taskbar_hint(window, style.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, style.skip_taskbar);
  if (style.all_workspaces) gtk_window_stick(window);
  if (style.transparent) {
    // A screen without an alpha channel offers no RGBA visual; the window then keeps its default
    // one. The window and the web view each paint a background, so both have to be cleared for the
    // desktop to show through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (style.audio_without_gesture) {
    webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view), FALSE);
  }
  if (style.position) gtk_window_move(window, style.position->x, style.position->y);
}

std::vector<DisplayInfo> GtkWindowPlacement::displays() const {
  std::vector<DisplayInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  // May be null when no monitor is marked primary; then no display in the result is primary.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // At scale 2, a monitor at x 1920 that is 1920 wide is reported at x 3840 and 3840 wide.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    DisplayInfo info;
    // GDK speaks in application pixels; the desktop's own pixels are those times the scale.
    info.x = area.x * scale;
    info.y = area.y * scale;
    info.width = static_cast<std::uint32_t>(std::max(0, area.width) * scale);
    info.height = static_cast<std::uint32_t>(std::max(0, area.height) * scale);
    info.scale = scale;
    info.primary = monitor == primary;
    out.push_back(info);
  }
  return out;
}

Result<WindowFrame> GtkWindowPlacement::outer_frame(const std::string& label) const {
  GtkWidget* widget = desktop_.native_window(label);
  if (!widget) return fail("no window " + label);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return fail("window " + label + " is not shown yet");
  GdkRectangle frame{};
  // The extents include the window manager's frame, not just the content, and are in root
  // coordinates.
  gdk_window_get_frame_extents(window, &frame);
  const int scale = scale_of(widget);
  return WindowFrame{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

Status GtkWindowPlacement::move_window(const std::string& label, std::int32_t x, std::int32_t y) {
  GtkWidget* widget = desktop_.native_window(label);
  if (!widget) return fail("no window " + label);
  // A double keeps the division from truncating: at scale 2, x 101 gives 50.5 and rounds to 51,
  // and -101 gives -51.
  const double scale = scale_of(widget);
  gtk_window_move(GTK_WINDOW(widget), static_cast<int>(std::lround(x / scale)),
                  static_cast<int>(std::lround(y / scale)));
  return {};
}

Status GtkWindowPlacement::resize_window(const std::string& label, int width, int height) {
  GtkWidget* widget = desktop_.native_window(label);
  if (!widget) return fail("no window " + label);
  // A fixed window follows its child's size request, so the request set at styling time has to
  // change too, or the resize would have no effect.
  if (!gtk_window_get_resizable(GTK_WINDOW(widget))) {
    if (WebKitWebView* view = view_of(widget)) gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  }
  gtk_window_resize(GTK_WINDOW(widget), width, height);
  return {};
}

Status GtkWindowPlacement::start_dragging(const std::string& label) {
  GtkWidget* widget = desktop_.native_window(label);
  if (!widget) return fail("no window " + label);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the primary button, and the position is in root coordinates as GTK expects. The
  // window manager carries out the drag, so success here means only that it was asked for.
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status GtkWindowPlacement::protect_content(const std::string& label) {
  if (!desktop_.native_window(label)) return fail("no window " + label);
  // X11 has no way to keep one window out of another client's capture.
  return fail("content protection is not available on this desktop");
}

}  // namespace varnisk::platform::gtk
