#pragma once
// Inside GtkDesktop: one program window and what the desktop shares between its
// parts. The windows and their events live in gtk_desktop.cpp; the local pages,
// page calls, navigation, downloads and window state each in a file of their own
// (gtk_desktop_<part>.cpp). Only those files include this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/glib_owners.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/secure_view.h"
#include "platform/window_state.h"

namespace varnisk::platform::gtk {

// One program window: its GTK window, web view and content manager.
struct AppWindow {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // secure-browser windows: holds the view and its cover page
  GtkWidget* cover = nullptr;    // the page shown over the view, if any
  // A close asked for and not yet delivered (our idle source; none: 0). GTK's own
  // gtk_window_close drops the request while another window holds a grab (a modal
  // dialog) and for a window never shown, and then every later request waited for it;
  // ours is always delivered, once, unless the window went first.
  guint close_source = 0;
  glib::Object<WebKitUserContentManager> content;
  WindowHandlers handlers;
  // Navigations let through until their answer shows whether the main frame loads.
  std::set<std::string> deferred;
  // The address of the last navigation let through. The main frame's next load
  // is for it: at its start the view still reports the previous address when
  // the page itself navigates (a link, location.replace, history.back()).
  std::shared_ptr<std::string> next_load = std::make_shared<std::string>();
  // The address of the load we last asked the view for, as the view spells it,
  // until its navigation comes; and whether the main frame's load is provisional.
  std::string requested_load;
  bool main_frame_provisional = false;
  // The view refused the certificate of the load in progress; its failure follows.
  bool certificate_refused = false;
  // The load we last asked for, while the engine may still drop it: its network layer
  // now and then cancels a main-frame load that nothing replaced, giving no cause (the
  // load it held back for a preconnect that failed on a refused certificate). Such a
  // load is asked for again after a pause (`repeat_source`, none: 0), up to
  // `repeats_left` times; dropped each time, it is reported as a failure.
  std::string load_asked;
  int repeats_left = 0;
  guint repeat_source = 0;
  WindowGeometry geometry;  // the last normal size and position, and the window's state
  bool geometry_known = false;
};

// The handlers GTK and WebKit call with an AppWindow are disconnected before the
// window's record goes (on_destroy, ~GtkDesktop), wherever they are defined.
struct GtkDesktop::Impl {
  MainLoop& loop;
  PageSource pages;
  glib::Object<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<AppWindow>> windows;
  CommandHandler command_handler;
  WindowEventHandler event_handler;

  std::vector<std::string> page_scripts;
  // The language the program's own pages speak (set_pages_language); empty: their own choice.
  std::string pages_language;
  bool sandbox = true;
  // The secure-browser windows' own contexts (their data folders, their proxy).
  SecureContexts secure_contexts{[this](WebKitWebContext* c) { prepare_context(c); }};
  std::unique_ptr<WindowStateStore> window_states;
  // The windows shown and focused, kept from GTK's notifications for is_in_front.
  mutable std::mutex front_mutex;
  std::set<std::string> in_front;
  bool media_capture = true;
  bool mock_capture_devices = false;
  // The program's private folder where the engine writes downloads until they are whole.
  std::string downloads_in_progress;
  // Gone with the desktop: work that ends on another thread checks it before it reports.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(MainLoop& l, PageSource p) : loop(l), pages(std::move(p)) {}

  // What every web context of the desktop has: the local pages, downloads, the sandbox.
  void prepare_context(WebKitWebContext* context);

  AppWindow* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  bool fire(const WindowEvent& event) { return event_handler ? event_handler(event) : true; }

  // --- local pages (gtk_desktop_local_pages.cpp) ---
  static void serve_local_page(WebKitURISchemeRequest* request, gpointer data);
  // Gives the frames of the program's own pages in `content` the pages' language.
  void add_pages_language(WebKitUserContentManager* content) const;

  // --- page calls (gtk_desktop_calls.cpp) ---
  // The page commands' bridge and the page API scripts of an ordinary window.
  Status add_page_bridge(AppWindow* w);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void handle_call(AppWindow* w, JSCValue* value, WebKitScriptMessageReply* reply);

  // --- navigation, popups and devices (gtk_desktop_navigation.cpp) ---
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean decide_navigation_action(AppWindow* w, WebKitPolicyDecision* decision);
  static bool is_main_frame_navigation(AppWindow* w, WebKitNavigationAction* action, const std::string& url);
  static void load(AppWindow* w, const std::string& url);
  static decltype(WindowHandlers::navigation_pending) noting_next_load(
      AppWindow* w, decltype(WindowHandlers::navigation_pending) handler);
  static gboolean decide_response(AppWindow* w, WebKitResponsePolicyDecision* decision);
  static void request_new_window(AppWindow* w, WebKitNavigationAction* action);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_page_close(WebKitWebView*, gpointer data);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data);
  static gboolean on_tls_refused(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data);

  // --- input and window events (gtk_desktop.cpp) ---
  // The close the program or a page asks for: delivered as the user's own, from the loop.
  static void request_close(AppWindow* w);
  static gboolean deliver_close(gpointer data);
  static void drop_close_request(AppWindow* w);
  static void ask_load(AppWindow* w, const std::string& url);
  static gboolean deliver_repeat(gpointer data);
  static void drop_repeat(AppWindow* w);
  static void watch_input(GtkWidget* widget, AppWindow* w);
  static gboolean on_input_event(GtkWidget*, GdkEvent* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_quit_keys(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static void on_front_changed(GObject*, GParamSpec*, gpointer data);
  void note_front(const std::string& label, bool front);
  static void on_destroy(GtkWidget*, gpointer data);

  // --- window state between starts (gtk_desktop_window_state.cpp) ---
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  void note_geometry(AppWindow* w);
  void remember_geometry(AppWindow* w);
  void save_window_states();
  void restore_geometry(AppWindow* w);

  // --- downloads (gtk_desktop_downloads.cpp) ---
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);
  void report_download(const std::string& label, const std::string& source, const std::optional<std::string>& path,
                       bool ok);
};

}  // namespace varnisk::platform::gtk
