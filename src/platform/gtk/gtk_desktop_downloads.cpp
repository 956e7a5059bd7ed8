// Downloads: which window a download belongs to, where it goes (the file the
// program made for it) and how it ended.
#include "platform/gtk/gtk_desktop_impl.h"

namespace varnisk::platform::gtk {
namespace {

using GChars = glib::Chars;

std::optional<std::string> uri_to_path(const char* uri) {
  if (!uri) return std::nullopt;
  GChars path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

// A download's progress, kept until it finishes.
struct DownloadState {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  bool failed = false;
};

}  // namespace

void GtkDesktop::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  AppWindow* owner = nullptr;
  for (auto& [label, w] : impl->windows) {
    if (w->view == view) owner = w.get();
  }
  if (!owner) {
    webkit_download_cancel(download);  // not from one of our windows
    return;
  }
  auto* state = new DownloadState{impl, owner->label, false};
  g_object_set_data_full(G_OBJECT(download), "varnisk-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer d) {
                     static_cast<DownloadState*>(d)->failed = true;
                   }), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

gboolean GtkDesktop::Impl::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  AppWindow* w = state->impl->find(state->label);
  if (!w || !w->handlers.download_requested) return FALSE;
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const auto target = w->handlers.download_requested(source ? source : "", suggested ? suggested : "");
  switch (target.kind) {
    case DownloadTarget::Kind::Proposed:
      return FALSE;
    case DownloadTarget::Kind::Cancel:
      webkit_download_cancel(download);
      return TRUE;
    case DownloadTarget::Kind::Path: {
      // We created the file ourselves (exclusively); WebKit may now write over it.
      GChars uri(g_filename_to_uri(target.path.c_str(), nullptr, nullptr));
      if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
      }
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri.get());
      return TRUE;
    }
  }
  return FALSE;
}

void GtkDesktop::Impl::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  AppWindow* w = state->impl->find(state->label);
  if (!w || !w->handlers.download_finished) return;
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  w->handlers.download_finished(source ? source : "", uri_to_path(webkit_download_get_destination(download)),
                                !state->failed);
}

std::optional<std::string> GtkDesktop::downloads_dir() const {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::string(dir);
  if (const char* home = g_get_home_dir()) {
    const std::string fallback = std::string(home) + "/Downloads";
    if (g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR)) return fallback;
  }
  return std::nullopt;
}

}  // namespace varnisk::platform::gtk
