#pragma once
// The desktop on GTK 3 and WebKitGTK 4.1: one GtkWindow with one WebKitWebView
// per program window, the local pages on the "varnisk" scheme, page commands
// through the bridge of page_bridge.h, navigation rules and downloads. The
// opener, message boxes and global shortcuts are services of their own
// (gtk_opener.h, gtk_dialogs.h, gtk_global_shortcuts.h).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/local_pages.h"
#include "platform/main_loop.h"

typedef struct _GtkWidget GtkWidget;

namespace varnisk::platform::gtk {

struct GtkDesktopOptions {
  std::string data_dir;   // web-view data (cookies, storage) lives below
  std::string cache_dir;
  bool sandbox = true;    // the web processes run in bubblewrap
  std::vector<std::string> page_scripts;  // the page API, given to every frame after the transport
  // Where window geometry is remembered between starts (".window-state.json"); empty: nowhere.
  std::string window_state_file;
  // The program's own folder (made 0700) where downloads are written until they are whole and
  // moved to the name the program reserved for them; empty: downloads to a name are refused.
  std::string downloads_in_progress;
  bool media_capture = true;          // WebRTC and camera/microphone for the pages that are allowed
  bool mock_capture_devices = false;  // fake camera and microphone (tests)
};

class GtkDesktop final : public Desktop {
 public:
  // gtk_init must have run. `loop` carries replies that arrive on other threads.
  GtkDesktop(MainLoop& loop, PageSource pages, const GtkDesktopOptions& options);
  ~GtkDesktop() override;

  Status create_window(const WindowOptions& options, WindowHandlers handlers) override;
  bool has_window(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status close(const std::string& label) override;
  Status destroy(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<bool> is_focused(const std::string& label) const override;
  bool is_in_front(const std::string& label) const override;
  Result<std::string> current_url(const std::string& label) const override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status show_cover_page(const std::string& label, const std::string& url) override;
  Status hide_cover_page(const std::string& label) override;
  Status evaluate_script(const std::string& label, const std::string& script,
                         std::function<void(Result<std::string>)> done = {}) override;
  void emit(const std::string& event, const std::string& payload_json, const std::string& target = "") override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_pages_language(const std::string& language) override;
  std::optional<std::string> downloads_dir() const override;

  // The GtkWindow of a program window, for the backend's other services (dialogs, placement); none when there
  // is no such window.
  GtkWidget* native_window(const std::string& label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnisk::platform::gtk
