/*
 * Shows the native file dialog and hands the chosen paths to a callback later, from the main loop.
 * choose_files builds a Pending that owns both the dialog and the callback, then gives it up to
 * the "response" signal; on_response takes it back, gathers the paths and runs the callback. Any
 * response but accept passes an empty list, so a cancelled dialog is answered too.
 */
#include "platform/gtk/gtk_file_chooser.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {
namespace {

// Lives from showing the dialog to its answer; the response handler owns it then.
struct Pending {
  glib::Object<GtkFileChooserNative> dialog;
  std::function<void(std::vector<std::string>)> chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Only entries with a local path: remote locations are left out.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // The strings and the list both belong to the caller: each name is copied and then freed, and
    // g_slist_free drops only the links.
    for (GSList* it = names; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  // Moved out first, since reset() frees Pending and lets go of the dialog; the callback then runs
  // with this request already finished.
  auto chosen = std::move(pending->chosen);
  pending.reset();
  if (chosen) chosen(std::move(paths));
}

GtkFileChooserAction action_of(FileRequest::Kind kind) {
  switch (kind) {
    case FileRequest::Kind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileRequest::Kind::Folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileRequest::Kind::OpenFiles:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

}  // namespace

std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // As unsigned char, bytes above 127 never reach isalpha as negative values, which it does not
  // accept. Other characters pass unchanged: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void NativeFileChooser::choose_files(const FileRequest& request,
                                  std::function<void(std::vector<std::string>)> chosen) {
  auto pending = std::make_unique<Pending>();
  const bool save = request.kind == FileRequest::Kind::SaveFile;
  pending->dialog.reset(
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action_of(request.kind), nullptr, nullptr));
  pending->chosen = std::move(chosen);
  auto* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, request.kind == FileRequest::Kind::OpenFiles);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  if (save && !request.file_name.empty()) gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes the floating reference
  }
  // Fetched before release() empties `pending`; from then on the response handler owns the
  // Pending.
  auto* dialog = GTK_NATIVE_DIALOG(pending->dialog.get());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace varnisk::platform::gtk
