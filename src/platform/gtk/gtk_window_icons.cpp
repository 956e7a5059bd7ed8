/*
 * Hands RGBA images to GTK as window icons, either as the default or for one window. Both setters
 * build their pixbuf through the same size check, but only the per-window one reports a bad image.
 * A window is looked up afresh on every call, so no window pointer is kept between calls.
 */
#include "platform/gtk/gtk_window_icons.h"

#include <gtk/gtk.h>

#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {
namespace {

// Frees only the list's nodes: GTK owns the windows in it, so a window returned from the search
// stays valid after the list is gone.
struct ListFree {
  void operator()(GList* list) const { g_list_free(list); }
};

GtkWindow* find_window(const std::string& label) {
  std::unique_ptr<GList, ListFree> windows(gtk_window_list_toplevels());
  for (GList* it = windows.get(); it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    const char* role = gtk_window_get_role(window);
    if (role != nullptr && label == role) return window;
  }
  return nullptr;
}

// The pixels are copied: the image may go away before GTK is done with them.
glib::Object<GdkPixbuf> pixbuf_of(const core::RgbaImage& icon) {
  // A 32 by 32 image must carry exactly 4096 bytes; a shorter buffer would let GTK read past its
  // end.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  glib::Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return glib::Object<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                           static_cast<int>(icon.width) * 4));
}

}  // namespace

void GtkWindowIcons::set_default_icon(const core::RgbaImage& icon) {
  if (auto pixbuf = pixbuf_of(icon)) gtk_window_set_default_icon(pixbuf.get());
}

Status GtkWindowIcons::set_window_icon(const std::string& label, const std::optional<core::RgbaImage>& icon) {
  GtkWindow* window = find_window(label);
  if (!window) return fail("no window " + label);
  if (!icon) {
    // With no icon of its own, the window falls back to the default icon.
    gtk_window_set_icon(window, nullptr);
    return {};
  }
  auto pixbuf = pixbuf_of(*icon);
  if (!pixbuf) return fail("icon size mismatch");
  gtk_window_set_icon(window, pixbuf.get());
  return {};
}

void set_program_identity(const std::string& id, const std::string& display_name) {
  g_set_prgname(id.c_str());
  g_set_application_name(display_name.c_str());
}

}  // namespace varnisk::platform::gtk
