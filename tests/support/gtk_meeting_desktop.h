#pragma once
// The fixture base of the meetings' tests on the real desktop backend: a GTK desktop serving the
// program's own pages, its window placement, dialogs and global shortcuts, on the GTK main loop.
// Skips where no display is there; the desktop check runs these tests under Xvfb.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "config/embedded_files.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_global_shortcuts.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "support/gtk_loop.h"
#include "support/temp_folder.h"

namespace varnisk::testing {

class GtkMeetingDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    platform::gtk::GtkDesktopOptions options;
    options.data_dir = (temp_ / "data").string();
    options.cache_dir = (temp_ / "cache").string();
    options.page_scripts = context_.page_api_scripts;
    // The program's own pages, for the windows that show them.
    platform::PageSource pages = [this](const std::string& path) -> std::optional<platform::LocalPage> {
      auto served = context_.pages.serve(path);
      if (!served) return std::nullopt;
      return platform::LocalPage{served->content_type, served->body};
    };
    desktop_ = std::make_unique<platform::gtk::GtkDesktop>(loop_, std::move(pages), options);
    placement_ = std::make_unique<platform::gtk::GtkWindowPlacement>(*desktop_);
    dialogs_ = std::make_unique<platform::gtk::GtkDialogs>(*desktop_, "Varnisk Hub");
    shortcuts_ = std::make_unique<platform::gtk::GtkGlobalShortcuts>();
  }
  void TearDown() override {
    shortcuts_.reset();
    dialogs_.reset();
    placement_.reset();
    desktop_.reset();
  }

  // The message dialog once it is mapped; none when it did not show.
  static GtkWidget* shown_message_dialog() {
    GtkWidget* dialog = nullptr;
    const bool shown = spin_gtk_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data)) dialog = GTK_WIDGET(w->data);
      }
      g_list_free(windows);
      return dialog && gtk_widget_get_mapped(dialog);
    });
    return shown ? dialog : nullptr;
  }

  TempFolder temp_{TempFolder::Removal::AtProgramEnd};  // web data inside
  config::AppContext context_ = *config::build_app_context(config::PageTable(config::embedded_pages()));
  platform::gtk::GtkMainLoop loop_;
  std::unique_ptr<platform::gtk::GtkDesktop> desktop_;
  std::unique_ptr<platform::gtk::GtkWindowPlacement> placement_;
  std::unique_ptr<platform::gtk::GtkDialogs> dialogs_;
  std::unique_ptr<platform::gtk::GtkGlobalShortcuts> shortcuts_;
};

}  // namespace varnisk::testing
