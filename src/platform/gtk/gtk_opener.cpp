#include "platform/gtk/gtk_opener.h"

#include <gio/gio.h>

#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {

Status GtkOpener::open_url(const std::string& url) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  glib::Error error(raw_error);
  // GIO knows no handler (a bare session): xdg-open may still find one.
  if (spawn_xdg_open(url)) return {};
  return fail(error ? error->message : "no handler");
}

}  // namespace varnisk::platform::gtk
