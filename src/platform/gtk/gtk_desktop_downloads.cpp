// Downloads: which window a download belongs to, where it goes and how it ended.
//
// The engine writes a download to "<destination>.wkdownload" and renames that to the
// destination at the end, following a link that stands at either name. So it never writes in
// the Downloads folder, where others may have put such a link: each download gets a folder of
// its own in the program's private folder (0700), and once the file is whole it is moved to
// the name the program reserved, without replacing anything there.
#include <stdlib.h>

#include <filesystem>
#include <string_view>

#include "core/file_place.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/gtk/gtk_desktop_impl.h"

namespace varnisk::platform::gtk {
namespace {

namespace fs = std::filesystem;
using GChars = glib::Chars;

constexpr std::string_view kDownloadsLog = "varnisk::app";

std::optional<std::string> uri_to_path(const char* uri) {
  if (!uri) return std::nullopt;
  GChars path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

std::string source_of(WebKitDownload* download) {
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return source ? source : "";
}

// A download the program reserved a name for: where the engine writes it meanwhile.
struct Staged {
  std::string reserved;                         // the name the program took in the Downloads folder
  std::optional<core::FileIdentity> placeholder;  // the empty file that holds that name
  std::string folder;                           // the download's own private folder
  std::string working;                          // the engine's destination inside it
};

// A download's progress, kept until it finishes.
struct DownloadState {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  bool failed = false;
  std::optional<Staged> staged;
};

// The download's own folder inside the private folder, and the engine's destination there.
Result<Staged> stage(const std::string& private_folder, const std::string& reserved) {
  if (private_folder.empty()) return fail("no private folder for downloads");
  if (auto ready = core::prepare_private_folder(private_folder); !ready) return fail(ready.error());
  std::string folder = private_folder + "/XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return fail(core::errno_text("mkdtemp " + private_folder));
  Staged staged{reserved, core::regular_file_identity(reserved), folder, {}};
  staged.working = folder + "/" + fs::path(reserved).filename().string();
  return staged;
}

// The end of a staged download, off the main thread: a move may be a copy to another disk.
struct Finishing {
  std::weak_ptr<bool> desktop_alive;
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  std::string source;
  Staged staged;
  bool whole = false;  // the engine finished without a failure
  std::optional<Result<fs::path>> placed;
};

void finish_off_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Finishing*>(data);
  if (job->whole) {
    job->placed = core::move_to_reserved_name(job->staged.working, job->staged.reserved, job->staged.placeholder);
  } else if (job->staged.placeholder) {
    core::remove_placeholder(job->staged.reserved, *job->staged.placeholder);
  }
  std::error_code ignored;
  fs::remove_all(job->staged.folder, ignored);  // what the engine left there; a link is removed, not followed
  g_task_return_boolean(task, TRUE);
}

}  // namespace

void GtkDesktop::Impl::report_download(const std::string& label, const std::string& source,
                                       const std::optional<std::string>& path, bool ok) {
  AppWindow* w = find(label);
  if (!w || !w->handlers.download_finished) return;
  w->handlers.download_finished(source, path, ok);
}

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
  auto* state = new DownloadState{impl, owner->label, false, std::nullopt};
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
  const auto target = w->handlers.download_requested(source_of(download), suggested ? suggested : "");
  switch (target.kind) {
    case DownloadTarget::Kind::Proposed:
      return FALSE;
    case DownloadTarget::Kind::Cancel:
      webkit_download_cancel(download);
      return TRUE;
    case DownloadTarget::Kind::Path: {
      auto staged = stage(state->impl->downloads_in_progress, target.path);
      GChars uri(staged ? g_filename_to_uri(staged->working.c_str(), nullptr, nullptr) : nullptr);
      if (!staged || !uri) {
        core::log_warn(kDownloadsLog, "indirme başlatılamadı: " + (staged ? std::string("uri") : staged.error()));
        if (auto placeholder = core::regular_file_identity(target.path)) core::remove_placeholder(target.path, *placeholder);
        std::error_code ignored;
        if (staged) fs::remove(staged->folder, ignored);
        webkit_download_cancel(download);
        return TRUE;
      }
      state->staged = std::move(*staged);
      webkit_download_set_destination(download, uri.get());
      return TRUE;
    }
  }
  return FALSE;
}

void GtkDesktop::Impl::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  Impl* impl = state->impl;
  if (!state->staged) {
    impl->report_download(state->label, source_of(download), uri_to_path(webkit_download_get_destination(download)),
                          !state->failed);
    return;
  }
  auto* job = new Finishing{impl->alive, impl, state->label, source_of(download), *state->staged, !state->failed, {}};
  GTask* task = g_task_new(nullptr, nullptr, +[](GObject*, GAsyncResult* result, gpointer) {
    auto* done = static_cast<Finishing*>(g_task_get_task_data(G_TASK(result)));
    if (done->desktop_alive.expired()) return;
    if (done->placed && !*done->placed) {
      core::log_warn(kDownloadsLog, "indirme yerine konamadı: " + done->placed->error());
    }
    const bool ok = done->placed && done->placed->ok();
    done->impl->report_download(done->label, done->source,
                                ok ? done->placed->value().string() : done->staged.reserved, ok);
  }, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Finishing*>(p); });
  g_task_run_in_thread(task, finish_off_thread);
  g_object_unref(task);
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
