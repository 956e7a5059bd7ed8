/*
 * Builds and runs the program's windows, each a GtkWindow around one WebKitWebView, and turns GTK
 * signals into window events for the program. Windows are found by label in a map that owns their
 * AppWindow records; signal handlers and idle sources hold raw pointers to those records, so they
 * must be disconnected or removed before a record is freed. A close request passes through the
 * event handler, which can refuse it, while destruction goes straight to on_destroy, which saves
 * geometry, detaches the handlers, drops the record and reports the end. Windows with secure
 * options take another web context and get no page bridge, but can carry a cover page.
 */
#include "platform/gtk/gtk_desktop.h"

#include <utility>

#include "core/url.h"
#include "platform/gtk/gtk_desktop_impl.h"
#include "platform/gtk/gtk_print_dialog.h"
#include "platform/gtk/gtk_window_style.h"

namespace varnisk::platform::gtk {
namespace {

template <typename T>
using GPtr = glib::Object<T>;

// A cover page loads the one page it was made for and nothing else.
gboolean decide_cover_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
  // FALSE leaves the response check to WebKit's default handling. Only navigations are compared
  // below, so a request for a new window keeps allowed at false and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  bool allowed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The whole address must match: even the same page with an added "#top" is refused, and so is
    // a null address.
    allowed = uri && *static_cast<const std::string*>(data) == uri;
  }
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A view over `under` showing a local page: the same web process and website
// data, none of the window's scripts but the pages' language.
GtkWidget* new_cover_view(WebKitWebView* under, const std::string& url, const GtkDesktop::Impl& impl) {
  // A fresh content manager keeps the scripts and message handlers of the window's own view out of
  // the cover.
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  impl.add_pages_language(content.get());
  GtkWidget* cover = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", under, "user-content-manager", content.get(), nullptr));
  // The handler owns this copy of the address: the closure's destroy function deletes it when the
  // signal connection goes, so the caller's string need not outlive the call.
  g_signal_connect_data(cover, "decide-policy", G_CALLBACK(decide_cover_policy), new std::string(url),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
  print_without_blocking(WEBKIT_WEB_VIEW(cover));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(cover), url.c_str());
  return cover;
}

// create_window calls this only for windows without secure options. The switches are only ever
// turned on, so an option that is false leaves WebKit's default in place.
void apply_page_settings(WebKitSettings* settings, const GtkDesktop::Impl& impl) {
  // Pages may open windows by themselves: the new-window rules decide who may.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (impl.media_capture) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
  }
  if (impl.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

// Ctrl+Q, the desktop's quit keys. Under a layout without Latin letters (Arabic, Greek,
// Cyrillic) the key that writes "q" in another of the keyboard's layouts counts; a Latin
// letter counts only as itself, so Ctrl+A on a French layout never quits.
bool is_quit_keys(const GdkEventKey* event) {
  // The mask leaves out Caps Lock and Num Lock, so they do not get in the way, while Ctrl+Shift+Q
  // has an extra modifier and fails the comparison.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  const guint keyval = gdk_keyval_to_lower(event->keyval);
  if (keyval == GDK_KEY_q) return true;
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) return false;
  bool q = false;
  // Level 0 is the key without Shift. On a Russian layout with a US one beside it, the key that
  // writes "й" also has "q" at level 0 in the other group, so it quits; with only the Russian
  // layout no entry matches.
  for (gint i = 0; i < count; ++i) q = q || (keys[i].level == 0 && gdk_keyval_to_lower(keyvals[i]) == GDK_KEY_q);
  g_free(keys);
  g_free(keyvals);
  return q;
}

}  // namespace

// Must run before the context starts a web process, since the sandbox can't be switched on
// afterwards. The constructor calls it right after making the context, when no view exists yet.
void GtkDesktop::Impl::prepare_context(WebKitWebContext* context) {
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(core::kLocalScheme);
  // The context receives this pointer without owning it (no destroy function), so the Impl has to
  // stay alive as long as local pages can be requested.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registered as secure, local pages are not treated as insecure content; registered for CORS,
  // the scheme can be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
}

// --- real input ---
// Connected to the toplevel (which gets every key first) and to each web view
// (which gets the pointer, scrolling and touch): the generic "event" signal runs
// before the widget's own handlers, so WebKit cannot swallow an event first.
void GtkDesktop::Impl::watch_input(GtkWidget* widget, AppWindow* w) {
  // Connecting only when a callback is set is what lets on_input_event call it without a check, so
  // the callback must be in place before this runs and must not be emptied later.
  if (w->handlers.user_input) g_signal_connect(widget, "event", G_CALLBACK(on_input_event), w);
}

gboolean GtkDesktop::Impl::on_input_event(GtkWidget*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
      static_cast<AppWindow*>(data)->handlers.user_input();
      break;
    // Events such as exposure, focus changes or the pointer entering the window are no act of the
    // user and are not counted.
    default:
      break;
  }
  return FALSE;  // the page still gets it
}

// --- window events ---
// Connected to the toplevel, which sees every key before the page: the quit keys never reach it.
gboolean GtkDesktop::Impl::on_quit_keys(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!is_quit_keys(event)) return FALSE;
  auto* w = static_cast<AppWindow*>(data);
  w->impl->fire({WindowEventKind::QuitRequested, w->label});
  return TRUE;
}

gboolean GtkDesktop::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  // Left queued, deliver_close would ask the handler a second time about the same close.
  drop_close_request(w);  // this is the close asked for
  const bool allowed = w->impl->fire({WindowEventKind::CloseRequested, w->label});
  return allowed ? FALSE : TRUE;  // TRUE keeps the window
}

// Queues the question for the main loop instead of asking at once, so the caller returns before
// the handler runs. The source id doubles as the pending mark: three requests in a row lead to one
// CloseRequested.
void GtkDesktop::Impl::request_close(AppWindow* w) {
  if (w->close_source != 0) return;  // the same close
  w->close_source = g_idle_add_full(G_PRIORITY_DEFAULT, deliver_close, w, nullptr);
}

gboolean GtkDesktop::Impl::deliver_close(gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  // Cleared before the handler runs: if that destroys the window, on_destroy must not remove the
  // source now running, and if the close is refused, a later request must be able to queue again.
  w->close_source = 0;
  // The handler may destroy the window itself; the reference keeps it until we are done.
  glib::Object<GtkWidget> window(GTK_WIDGET(g_object_ref(w->window)));
  // The handler may have freed w along with the window, so only the held reference is used after
  // the event.
  if (w->impl->fire({WindowEventKind::CloseRequested, w->label})) gtk_widget_destroy(window.get());
  return G_SOURCE_REMOVE;
}

void GtkDesktop::Impl::drop_close_request(AppWindow* w) {
  if (w->close_source != 0) g_source_remove(std::exchange(w->close_source, 0u));
}

gboolean GtkDesktop::Impl::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->impl->note_geometry(w);
  const double scale = gtk_widget_get_scale_factor(widget);
  // GDK reports application pixels; the event carries the desktop's own.
  const double factor = scale > 0 ? scale : 1.0;
  // On a display with scale 2, an event at x 100 is reported as 200 together with the factor 2,
  // which lets the receiver get back to application pixels.
  w->impl->fire({WindowEventKind::Moved, w->label, static_cast<int>(event->x * factor),
                 static_cast<int>(event->y * factor), factor});
  return FALSE;
}

void GtkDesktop::Impl::on_front_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  // Connected to both properties, because either can change alone: a window is in front only while
  // it is visible and active.
  w->impl->note_front(w->label, gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window)));
}

// The set mirrors widget state under a lock, so that is_in_front can answer from it without
// calling GTK.
void GtkDesktop::Impl::note_front(const std::string& label, bool front) {
  std::lock_guard lock(front_mutex);
  if (front) in_front.insert(label);
  else in_front.erase(label);
}

// The order matters here. Geometry is read while the window and its record still exist, then the
// queued sources and handlers that hold w are removed, and only then is the record erased. The
// label is copied first because the event needs it after w is gone.
void GtkDesktop::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  Impl* impl = w->impl;
  const std::string label = w->label;
  impl->remember_geometry(w);
  impl->save_window_states();
  drop_close_request(w);
  drop_repeat(w);
  g_signal_handlers_disconnect_by_data(w->content.get(), w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  // These window signals can still fire while GTK takes the window down, when w would already be
  // freed.
  g_signal_handlers_disconnect_by_func(w->window, reinterpret_cast<gpointer>(on_front_changed), w);
  g_signal_handlers_disconnect_by_func(w->window, reinterpret_cast<gpointer>(on_input_event), w);
  g_signal_handlers_disconnect_by_func(w->window, reinterpret_cast<gpointer>(on_quit_keys), w);
  if (w->cover) g_signal_handlers_disconnect_by_data(w->cover, w);
  impl->note_front(label, false);
  impl->windows.erase(label);  // w is gone from here on
  // Sent last, so the handler already sees has_window() return false and can create a new window
  // under the same label.
  impl->fire({WindowEventKind::Destroyed, label});
}

GtkDesktop::GtkDesktop(MainLoop& loop, PageSource pages, const GtkDesktopOptions& options)
    : impl_(std::make_unique<Impl>(loop, std::move(pages))) {
  impl_->page_scripts = options.page_scripts;
  impl_->media_capture = options.media_capture;
  impl_->mock_capture_devices = options.mock_capture_devices;
  impl_->downloads_in_progress = options.downloads_in_progress;
  // Without a file there is no store, and the pointer stays null.
  if (!options.window_state_file.empty()) {
    impl_->window_states = std::make_unique<WindowStateStore>(options.window_state_file);
  }
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // Has to be set before prepare_context, which reads it.
  impl_->sandbox = options.sandbox;
  impl_->prepare_context(impl_->context.get());
}

// All geometry is noted and saved before the first window goes. Moving the map into a local keeps
// the records alive until the end of the destructor, while lookups in the Impl no longer find
// them.
GtkDesktop::~GtkDesktop() {
  for (auto& [label, w] : impl_->windows) impl_->remember_geometry(w.get());
  impl_->save_window_states();
  auto windows = std::move(impl_->windows);
  for (auto& [label, w] : windows) {
    Impl::drop_close_request(w.get());
    Impl::drop_repeat(w.get());
    // This also removes the "destroy" handler, so on_destroy doesn't run: no Destroyed events are
    // sent during teardown, and no handler touches the records being walked.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
    gtk_widget_destroy(w->window);
  }
  if (impl_->context) g_signal_handlers_disconnect_by_data(impl_->context.get(), impl_.get());
  impl_->secure_contexts.disconnect(impl_.get());
}

// Works in stages: content manager and context first, then the view made from them, the window
// around it, the signals, and finally registration and the first load. The early failures return
// before any view or window exists, so dropping the record is enough to undo them.
Status GtkDesktop::create_window(const WindowOptions& options, WindowHandlers handlers) {
  if (impl_->windows.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  auto w = std::make_unique<AppWindow>();
  w->impl = impl_.get();
  w->label = options.label;
  w->handlers = std::move(handlers);
  w->content.reset(webkit_user_content_manager_new());
  impl_->add_pages_language(w->content.get());
  WebKitWebContext* context = impl_->context.get();
  if (options.secure) {
    // A secure-browser window carries no page bridge: its sites never reach a command.
    if (options.secure->content_protection) return fail("content protection unavailable");
    context = impl_->secure_contexts.context_for(*options.secure);
    add_secure_scripts(w->content.get(), *options.secure);
  } else if (auto bridged = impl_->add_page_bridge(w.get()); !bridged) {
    return bridged;
  }
  // The context and content manager can only be given at construction, which is why the secure and
  // bridged cases are settled above.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         w->content.get(), nullptr));
  if (options.secure) {
    answer_proxy_challenges(w->view, *options.secure);
  } else {
    apply_page_settings(webkit_web_view_get_settings(w->view), *impl_);
  }
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  // One positive limit is enough to set the hint; with 400 by 0, the height simply gets a minimum
  // of 0.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_role(window, options.label.c_str());
  if (options.secure) {
    // The overlay is what show_cover_page later places its view on, and a window without one
    // refuses cover pages.
    w->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    gtk_widget_show(w->overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  }

  // Moving the unique_ptr into the map below does not move the record itself, so this pointer
  // stays good for the handlers until on_destroy erases it.
  AppWindow* raw = w.get();
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(Impl::on_create), raw);
  g_signal_connect(w->view, "close", G_CALLBACK(Impl::on_page_close), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(Impl::on_permission_request), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Impl::on_load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(Impl::on_load_failed), raw);
  g_signal_connect(w->view, "load-failed-with-tls-errors", G_CALLBACK(Impl::on_tls_refused), raw);
  print_without_blocking(w->view);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Impl::on_delete), raw);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(Impl::on_quit_keys), raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(Impl::on_configure), raw);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(Impl::on_window_state), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(Impl::on_destroy), raw);
  g_signal_connect(w->window, "notify::visible", G_CALLBACK(Impl::on_front_changed), raw);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(Impl::on_front_changed), raw);
  Impl::watch_input(w->window, raw);
  Impl::watch_input(GTK_WIDGET(w->view), raw);
  // Registered before the geometry, style and load steps, so that events they cause can already
  // find the window by label. From here on w is empty and raw must be used.
  impl_->windows.emplace(options.label, std::move(w));
  impl_->restore_geometry(raw);

  apply_window_style(GTK_WINDOW(raw->window), raw->view, options);
  Impl::load(raw, options.url);
  // The content is shown, the window only when asked: a hidden window never maps.
  gtk_widget_show(GTK_WIDGET(raw->view));
  if (options.visible) gtk_widget_show(raw->window);
  return {};
}

bool GtkDesktop::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

GtkWidget* GtkDesktop::native_window(const std::string& label) const {
  AppWindow* w = impl_->find(label);
  return w ? w->window : nullptr;
}

// Declares w in the calling method and returns from that method when the label is unknown, so it
// must stand as a statement of its own, at most once per scope.
#define VARNISK_WINDOW_OR_FAIL(w, label)             \
  AppWindow* w = impl_->find(label);                 \
  if (!w) return fail("no window " + (label))

Status GtkDesktop::show(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_widget_show(w->window);
  return {};
}

Status GtkDesktop::hide(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkDesktop::focus(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  // Presenting also shows a hidden window and brings back a minimized one, besides asking for the
  // focus.
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status GtkDesktop::unminimize(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

// Success means only that the request is queued; the window stays if the CloseRequested handler
// refuses. destroy() below doesn't ask.
Status GtkDesktop::close(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  Impl::request_close(w);
  return {};
}

Status GtkDesktop::destroy(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  // on_destroy runs inside this call, so w must not be used after it.
  gtk_widget_destroy(w->window);
  return {};
}

Status GtkDesktop::set_title(const std::string& label, const std::string& title) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

Result<bool> GtkDesktop::is_visible(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Result<bool> GtkDesktop::is_focused(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)));
}

// Unlike is_visible and is_focused, an unknown label is no failure here: it is not in the set, so
// the answer is false.
bool GtkDesktop::is_in_front(const std::string& label) const {
  std::lock_guard lock(impl_->front_mutex);
  return impl_->in_front.contains(label);
}

Result<std::string> GtkDesktop::current_url(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri) return fail("no page yet");
  // Copied because WebKit owns the string and may replace it at the next navigation.
  return std::string(uri);
}

Status GtkDesktop::navigate(const std::string& label, const std::string& url) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  Impl::load(w, url);
  return {};
}

Status GtkDesktop::show_cover_page(const std::string& label, const std::string& url) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  // Only windows made with secure options have an overlay, and only the program's own pages may
  // cover one.
  if (!w->overlay || !core::is_internal_url(url)) return fail("no cover page for " + label);
  if (w->cover) gtk_widget_destroy(w->cover);
  w->cover = new_cover_view(w->view, url, *impl_);
  // Input on the cover counts as the user's input in the window below it, just as on the window's
  // own view.
  Impl::watch_input(w->cover, w);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), w->cover);
  gtk_widget_show(w->cover);
  return {};
}

Status GtkDesktop::hide_cover_page(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  // The pointer is cleared before the widget is destroyed, so nothing that runs meanwhile finds a
  // dying view. Without a cover the call still succeeds.
  if (w->cover) gtk_widget_destroy(std::exchange(w->cover, nullptr));
  return {};
}

#undef VARNISK_WINDOW_OR_FAIL

void GtkDesktop::set_window_event_handler(WindowEventHandler handler) { impl_->event_handler = std::move(handler); }

void GtkDesktop::set_pages_language(const std::string& language) { impl_->pages_language = language; }

}  // namespace varnisk::platform::gtk
