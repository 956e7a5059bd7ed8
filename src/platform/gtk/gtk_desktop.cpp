#include "platform/gtk/gtk_desktop.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/url.h"
#include "platform/glib_owners.h"
#include "platform/gtk/gtk_window_style.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/secure_view.h"
#include "platform/window_state.h"

namespace varnisk::platform::gtk {
namespace {

constexpr std::string_view kApp = "varnisk::app";

template <typename T>
using GPtr = glib::Object<T>;
using GChars = glib::Chars;
using GErrorPtr = glib::Error;

std::string content_type_of(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Local pages may be framed only by the program's own pages.
constexpr const char* kLocalPagePolicy = "frame-ancestors 'self'";

// Navigations whose decision can wait for the answer, where the engine tells
// whether the main frame or a sub-frame loads: schemes that answer with a document.
bool answers_with_document(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == core::kLocalScheme;
}

// The origin of the frame that asked for a request, as its Referer header tells it.
std::string referer_origin(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referer || !*referer) return {};
  auto origin = core::origin_of(referer);
  return origin ? core::origin_text(*origin) : std::string();
}

// A cover page loads the one page it was made for and nothing else.
gboolean decide_cover_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  bool allowed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
// data, none of the window's scripts.
GtkWidget* new_cover_view(WebKitWebView* under, const std::string& url) {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GtkWidget* cover = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", under, "user-content-manager", content.get(), nullptr));
  g_signal_connect_data(cover, "decide-policy", G_CALLBACK(decide_cover_policy), new std::string(url),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(cover), url.c_str());
  return cover;
}

std::optional<std::string> uri_to_path(const char* uri) {
  if (!uri) return std::nullopt;
  GChars path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace

// One program window: its GTK window, web view and content manager.
struct AppWindow {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // secure-browser windows: holds the view and its cover page
  GtkWidget* cover = nullptr;    // the page shown over the view, if any
  // A close asked for and not yet delivered: GTK delivers it from an idle callback that holds
  // no reference to the window, so a second request must not queue another.
  bool close_pending = false;
  GPtr<WebKitUserContentManager> content;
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
  WindowGeometry geometry;  // the last normal size and position, and the window's state
  bool geometry_known = false;
};

// A download's progress, kept until it finishes.
struct DownloadState {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  bool failed = false;
};

struct GtkDesktop::Impl {
  MainLoop& loop;
  PageSource pages;
  GPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<AppWindow>> windows;
  CommandHandler command_handler;
  WindowEventHandler event_handler;
  std::function<void(const std::string&, ShortcutState)> shortcut_handler;
  bool keybinder_ready = false;

  std::vector<std::string> page_scripts;
  bool sandbox = true;
  // The secure-browser windows' own contexts (their data folders, their proxy).
  SecureContexts secure_contexts{[this](WebKitWebContext* c) { prepare_context(c); }};
  std::unique_ptr<WindowStateStore> window_states;
  // The windows shown and focused, kept from GTK's notifications for is_in_front.
  mutable std::mutex front_mutex;
  std::set<std::string> in_front;
  bool media_capture = true;
  bool mock_capture_devices = false;

  Impl(MainLoop& l, PageSource p) : loop(l), pages(std::move(p)) {}

  // What every web context of the desktop has: the local pages, downloads, the sandbox.
  void prepare_context(WebKitWebContext* context) {
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(core::kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_page, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  }

  // The page commands' bridge and the page API scripts of an ordinary window.
  Status add_page_bridge(AppWindow* w);

  AppWindow* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  bool fire(const WindowEvent& event) { return event_handler ? event_handler(event) : true; }

  // --- local pages ---
  static void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = core::origin_of(uri ? uri : "");
    std::optional<LocalPage> page;
    if (origin && origin->host == core::kLocalHost && impl->pages) {
      page = impl->pages(webkit_uri_scheme_request_get_path(request));
    }
    if (!page) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto* body = new std::string(std::move(page->body));
    glib::Bytes bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    bytes.reset();
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    const std::string type = page->content_type.empty() ? content_type_of(webkit_uri_scheme_request_get_path(request))
                                                        : page->content_type;
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kLocalPagePolicy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // --- page commands ---
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->impl->handle_call(w, value, reply);
    return TRUE;
  }

  void handle_call(AppWindow* w, JSCValue* value, WebKitScriptMessageReply* reply) {
    GPtr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    webkit_script_message_reply_ref(reply);
    // The reply may come from any thread; it is always given on the main thread.
    // The page API's reply form: {"ok": answer} or {"error": text}.
    auto answer = [this, js = std::shared_ptr<JSCContext>(js.release(), glib::ObjectUnref{}), reply](
                      Result<std::string> result) {
      std::string text;
      if (result) {
        text = "{\"ok\":" + result.value() + "}";
      } else {
        text = nlohmann::json{{"error", result.error()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      loop.post([js, reply, text = std::move(text)] {
        GPtr<JSCValue> v(jsc_value_new_string(js.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, v.get());
        webkit_script_message_reply_unref(reply);
      });
    };
    GChars text(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
    if (!message.is_object() || !message["request"].is_string() || !message["origin"].is_string() ||
        !message["top"].is_boolean() || !message["ancestors"].is_boolean()) {
      answer(fail("invalid call"));
      return;
    }
    auto request = nlohmann::json::parse(message["request"].get<std::string>(), nullptr, false);
    if (!request.is_object() || !request["cmd"].is_string()) {
      answer(fail("invalid call"));
      return;
    }
    CommandCall call;
    call.label = w->label;
    call.command = request["cmd"].get<std::string>();
    call.args_json = request.contains("args") ? request["args"].dump() : "{}";
    call.origin = message["origin"].get<std::string>();
    call.top_frame = message["top"].get<bool>();
    call.ancestors_same_origin = call.top_frame || message["ancestors"].get<bool>();
    if (call.top_frame) {
      // The view's own address, when it agrees with what the engine told the bridge.
      const char* uri = webkit_web_view_get_uri(w->view);
      auto view_origin = core::origin_of(uri ? uri : "");
      if (view_origin && core::origin_text(*view_origin) == call.origin) call.frame_url = uri;
    }
    if (!command_handler) {
      answer(fail("Command " + call.command + " not allowed by ACL"));
      return;
    }
    command_handler(call, std::move(answer));
  }

  // --- navigation and popups ---
  // WebKitGTK does not say which frame a navigation is for; its answer does. So
  // a navigation no user asked for is let through and judged at its answer: the
  // top-level rules for the main frame, the frame rules for the others.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation_action(w, decision);
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        webkit_policy_decision_ignore(decision);
        request_new_window(w, action);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
  }

  static gboolean decide_navigation_action(AppWindow* w, WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (w->handlers.navigation_pending) {
      hold_navigation(decision, url, gesture, is_main_frame_navigation(w, action, url),
                      noting_next_load(w, w->handlers.navigation_pending));
      return TRUE;
    }
    if (!gesture && answers_with_document(url)) {
      if (w->deferred.size() >= 64) w->deferred.clear();  // answers that never came
      w->deferred.insert(url);
      *w->next_load = url;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const bool allowed = !w->handlers.navigation || w->handlers.navigation(url, gesture);
    if (allowed) {
      *w->next_load = url;
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // WebKitGTK does not say which frame a navigation action is for: a frame's
  // load looks like a page script's own navigation (type "other", with or
  // without a user's gesture). The main frame's are the loads we asked the view
  // for, the redirects of its load in progress, and links, forms, the history
  // and reloads, which act on the page in view. Any other navigation counts as
  // a frame's.
  static bool is_main_frame_navigation(AppWindow* w, WebKitNavigationAction* action, const std::string& url) {
    if (!w->requested_load.empty() && url == w->requested_load) {
      w->requested_load.clear();
      return true;
    }
    if (webkit_navigation_action_is_redirect(action)) return w->main_frame_provisional;
    return webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER;
  }

  // Asks the view for `url` in its main frame.
  static void load(AppWindow* w, const std::string& url) {
    webkit_web_view_load_uri(w->view, url.c_str());
    // The view takes a load we ask for as its address at once, in the spelling its navigation will carry.
    const char* requested = webkit_web_view_get_uri(w->view);
    w->requested_load = requested ? requested : url;
  }

  // The held navigation's handler, noting the address of a navigation it lets through.
  static decltype(WindowHandlers::navigation_pending) noting_next_load(
      AppWindow* w, decltype(WindowHandlers::navigation_pending) handler) {
    return [handler = std::move(handler), next_load = std::weak_ptr<std::string>(w->next_load)](
               const std::string& url, bool gesture, bool main_frame, std::function<void(bool)> decide) {
      handler(url, gesture, main_frame, [next_load, url, decide = std::move(decide)](bool allow) {
        if (auto next = next_load.lock(); next && allow) *next = url;
        decide(allow);
      });
    };
  }

  static gboolean decide_response(AppWindow* w, WebKitResponsePolicyDecision* decision) {
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
    const std::string url = uri ? uri : "";
    bool allowed = true;
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
      if (w->deferred.erase(url) > 0 && w->handlers.navigation) allowed = w->handlers.navigation(url, false);
    } else if (w->handlers.frame_navigation) {
      allowed = w->handlers.frame_navigation(url);
    }
    if (allowed) return FALSE;  // the default: show it, or download what cannot be shown
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }

  static void request_new_window(AppWindow* w, WebKitNavigationAction* action) {
    if (!w->handlers.new_window) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NewWindowRequest popup;
    popup.url = uri ? uri : "";
    popup.user_gesture = webkit_navigation_action_is_user_gesture(action);
    popup.opener_origin = referer_origin(request);
    auto handler = w->handlers.new_window;  // it may close this window
    handler(popup);
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    request_new_window(static_cast<AppWindow*>(data), action);
    return nullptr;  // the web view's own popup is always refused
  }

  // A page's window.close(): as if the user closed the window.
  static void on_page_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    gtk_window_close(GTK_WINDOW(w->window));
  }

  // --- camera, microphone, screen ---
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default: refused
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!w->handlers.media_request) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view);
    const auto origin = core::origin_of(uri ? uri : "");
    MediaRequest ask;
    ask.origin = origin ? core::origin_text(*origin) : std::string();
    ask.audio = webkit_user_media_permission_is_for_audio_device(media);
    ask.video = webkit_user_media_permission_is_for_video_device(media);
    ask.display = webkit_user_media_permission_is_for_display_device(media);
    auto held = std::shared_ptr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), glib::ObjectUnref{});
    auto handler = w->handlers.media_request;
    handler(ask, [held](bool allowed) {
      if (allowed) {
        webkit_permission_request_allow(held.get());
      } else {
        webkit_permission_request_deny(held.get());
      }
    });
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED && !w->next_load->empty()) url = std::exchange(*w->next_load, std::string());
    w->main_frame_provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    if (!w->handlers.page_load) return;
    if (event == WEBKIT_LOAD_STARTED) w->handlers.page_load(url, PageLoad::Started);
    if (event == WEBKIT_LOAD_FINISHED) w->handlers.page_load(url, PageLoad::Finished);
  }

  // --- real input ---
  // Connected to the toplevel (which gets every key first) and to each web view
  // (which gets the pointer, scrolling and touch): the generic "event" signal runs
  // before the widget's own handlers, so WebKit cannot swallow an event first.
  static void watch_input(GtkWidget* widget, AppWindow* w) {
    if (w->handlers.user_input) g_signal_connect(widget, "event", G_CALLBACK(on_input_event), w);
  }

  static gboolean on_input_event(GtkWidget*, GdkEvent* event, gpointer data) {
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
      default:
        break;
    }
    return FALSE;  // the page still gets it
  }

  // --- window events ---
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->close_pending = false;
    const bool allowed = w->impl->fire({WindowEventKind::CloseRequested, w->label});
    return allowed ? FALSE : TRUE;  // TRUE keeps the window
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->impl->note_geometry(w);
    const double scale = gtk_widget_get_scale_factor(widget);
    // GDK reports application pixels; the event carries the desktop's own.
    const double factor = scale > 0 ? scale : 1.0;
    w->impl->fire({WindowEventKind::Moved, w->label, static_cast<int>(event->x * factor),
                   static_cast<int>(event->y * factor), factor});
    return FALSE;
  }

  static void on_front_changed(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->impl->note_front(w->label, gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window)));
  }

  void note_front(const std::string& label, bool front) {
    std::lock_guard lock(front_mutex);
    if (front) in_front.insert(label);
    else in_front.erase(label);
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // --- window state between starts ---
  // The normal size and position are kept while the window is neither
  // maximized nor fullscreen, so an unmaximized window comes back as it was.
  void note_geometry(AppWindow* w) {
    if (!gtk_widget_get_visible(w->window) || w->geometry.maximized || w->geometry.fullscreen) return;
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    if (width <= 0 || height <= 0) return;
    w->geometry.x = x;
    w->geometry.y = y;
    w->geometry.width = width;
    w->geometry.height = height;
    w->geometry_known = true;
  }

  void remember_geometry(AppWindow* w) {
    if (!window_states || !w->geometry_known) return;
    WindowGeometry g = w->geometry;
    g.visible = gtk_widget_get_visible(w->window);
    g.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
    window_states->update(w->label, g);
  }

  void save_window_states() {
    if (!window_states) return;
    if (auto saved = window_states->save(); !saved) {
      core::log_warn(kApp, "pencere durumu kaydedilemedi: " + saved.error());
    }
  }

  // Before the window is shown: where and how it was when it last closed.
  void restore_geometry(AppWindow* w) {
    if (!window_states) return;
    const auto saved = window_states->saved(w->label);
    if (!saved) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_default_size(window, saved->width, saved->height);
    gtk_window_move(window, saved->x, saved->y);
    gtk_window_set_decorated(window, saved->decorated);
    if (saved->maximized) gtk_window_maximize(window);
    if (saved->fullscreen) gtk_window_fullscreen(window);
    w->geometry = *saved;
    w->geometry_known = true;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    Impl* impl = w->impl;
    const std::string label = w->label;
    impl->remember_geometry(w);
    impl->save_window_states();
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_func(w->window, reinterpret_cast<gpointer>(on_front_changed), w);
    g_signal_handlers_disconnect_by_func(w->window, reinterpret_cast<gpointer>(on_input_event), w);
    if (w->cover) g_signal_handlers_disconnect_by_data(w->cover, w);
    impl->note_front(label, false);
    impl->windows.erase(label);  // w is gone from here on
    impl->fire({WindowEventKind::Destroyed, label});
  }

  // --- downloads ---
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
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

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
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

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    AppWindow* w = state->impl->find(state->label);
    if (!w || !w->handlers.download_finished) return;
    const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    w->handlers.download_finished(source ? source : "", uri_to_path(webkit_download_get_destination(download)),
                                  !state->failed);
  }

  // --- shortcuts ---
  static void on_shortcut(const char*, void* data) {
    auto* pair = static_cast<std::pair<Impl*, std::string>*>(data);
    if (pair->first->shortcut_handler) pair->first->shortcut_handler(pair->second, ShortcutState::Pressed);
  }
  std::map<std::string, std::unique_ptr<std::pair<Impl*, std::string>>> shortcut_data;
};

Status GtkDesktop::Impl::add_page_bridge(AppWindow* w) {
  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), handler.c_str(),
                                                                              world.c_str())) {
    return fail("page bridge could not be registered");
  }
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(w->content.get(), signal.c_str(), G_CALLBACK(Impl::on_script_message), w);
  std::vector<std::string> frame_scripts{std::string(transport_script())};
  frame_scripts.insert(frame_scripts.end(), page_scripts.begin(), page_scripts.end());
  for (const auto& source : frame_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  }
  const std::string bridge(bridge_script());
  WebKitUserScript* bridge_user_script =
      webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), bridge_user_script);
  webkit_user_script_unref(bridge_user_script);
  return {};
}

GtkDesktop::GtkDesktop(MainLoop& loop, PageSource pages, const GtkDesktopOptions& options)
    : impl_(std::make_unique<Impl>(loop, std::move(pages))) {
  impl_->page_scripts = options.page_scripts;
  impl_->media_capture = options.media_capture;
  impl_->mock_capture_devices = options.mock_capture_devices;
  if (!options.window_state_file.empty()) {
    impl_->window_states = std::make_unique<WindowStateStore>(options.window_state_file);
  }
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  impl_->sandbox = options.sandbox;
  impl_->prepare_context(impl_->context.get());
}

GtkDesktop::~GtkDesktop() {
  for (auto& [label, w] : impl_->windows) impl_->remember_geometry(w.get());
  impl_->save_window_states();
  auto windows = std::move(impl_->windows);
  for (auto& [label, w] : windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
    gtk_widget_destroy(w->window);
  }
  if (impl_->context) g_signal_handlers_disconnect_by_data(impl_->context.get(), impl_.get());
  impl_->secure_contexts.disconnect(impl_.get());
  for (auto& [accelerator, data] : impl_->shortcut_data) {
    if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), Impl::on_shortcut);
  }
}

namespace {

void apply_page_settings(WebKitSettings* settings, const GtkDesktop::Impl& impl) {
  // Pages may open windows by themselves: the new-window rules decide who may.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (impl.media_capture) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
  }
  if (impl.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

}  // namespace

Status GtkDesktop::create_window(const WindowOptions& options, WindowHandlers handlers) {
  if (impl_->windows.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  auto w = std::make_unique<AppWindow>();
  w->impl = impl_.get();
  w->label = options.label;
  w->handlers = std::move(handlers);
  w->content.reset(webkit_user_content_manager_new());
  WebKitWebContext* context = impl_->context.get();
  if (options.secure) {
    // A secure-browser window carries no page bridge: its sites never reach a command.
    if (options.secure->content_protection) return fail("content protection unavailable");
    context = impl_->secure_contexts.context_for(*options.secure);
    add_secure_scripts(w->content.get(), *options.secure);
  } else if (auto bridged = impl_->add_page_bridge(w.get()); !bridged) {
    return bridged;
  }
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
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_role(window, options.label.c_str());
  if (options.secure) {
    w->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    gtk_widget_show(w->overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  }

  AppWindow* raw = w.get();
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(Impl::on_create), raw);
  g_signal_connect(w->view, "close", G_CALLBACK(Impl::on_page_close), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(Impl::on_permission_request), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Impl::on_load_changed), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Impl::on_delete), raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(Impl::on_configure), raw);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(Impl::on_window_state), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(Impl::on_destroy), raw);
  g_signal_connect(w->window, "notify::visible", G_CALLBACK(Impl::on_front_changed), raw);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(Impl::on_front_changed), raw);
  Impl::watch_input(w->window, raw);
  Impl::watch_input(GTK_WIDGET(w->view), raw);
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
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status GtkDesktop::unminimize(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkDesktop::close(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  if (w->close_pending) return {};
  w->close_pending = true;
  gtk_window_close(GTK_WINDOW(w->window));  // goes through delete-event
  return {};
}

Status GtkDesktop::destroy(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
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

bool GtkDesktop::is_in_front(const std::string& label) const {
  std::lock_guard lock(impl_->front_mutex);
  return impl_->in_front.contains(label);
}

Result<std::string> GtkDesktop::current_url(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri) return fail("no page yet");
  return std::string(uri);
}

Status GtkDesktop::navigate(const std::string& label, const std::string& url) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  Impl::load(w, url);
  return {};
}

Status GtkDesktop::show_cover_page(const std::string& label, const std::string& url) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  if (!w->overlay || !core::is_internal_url(url)) return fail("no cover page for " + label);
  if (w->cover) gtk_widget_destroy(w->cover);
  w->cover = new_cover_view(w->view, url);
  Impl::watch_input(w->cover, w);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), w->cover);
  gtk_widget_show(w->cover);
  return {};
}

Status GtkDesktop::hide_cover_page(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  if (w->cover) gtk_widget_destroy(std::exchange(w->cover, nullptr));
  return {};
}

Status GtkDesktop::evaluate_script(const std::string& label, const std::string& script,
                                   std::function<void(Result<std::string>)> done) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  auto* callback = done ? new std::function<void(Result<std::string>)>(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* raw_error = nullptr;
        GPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (!done) return;
        if (!value) {
          (*done)(fail(error ? error->message : "evaluation failed"));
          return;
        }
        GChars json(jsc_value_to_json(value.get(), 0));
        (*done)(std::string(json ? json.get() : "null"));
      },
      callback);
  return {};
}

#undef VARNISK_WINDOW_OR_FAIL

void GtkDesktop::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  const std::string script = "window.__varnisk && window.__varnisk.deliver(" + nlohmann::json(event).dump() +
                             ", " + payload_json + ")";
  for (auto& [label, w] : impl_->windows) {
    if (!target.empty() && label != target) continue;
    // Only the program's own pages hear program events, but for the one a remote page is sent by name.
    const char* uri = webkit_web_view_get_uri(w->view);
    const bool local_page = uri && core::is_internal_url(uri);
    if (!local_page && (event != kRemotePageEvent || target.empty())) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkDesktop::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkDesktop::set_window_event_handler(WindowEventHandler handler) { impl_->event_handler = std::move(handler); }

std::optional<std::string> GtkDesktop::downloads_dir() const {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::string(dir);
  if (const char* home = g_get_home_dir()) {
    const std::string fallback = std::string(home) + "/Downloads";
    if (g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR)) return fallback;
  }
  return std::nullopt;
}

Status GtkDesktop::open_url(const std::string& url) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  GErrorPtr error(raw_error);
  // GIO knows no handler (a bare session): xdg-open may still find one.
  if (spawn_xdg_open(url)) return {};
  return fail(error ? error->message : "no handler");
}

void GtkDesktop::message(const MessageBox& box, std::function<void(bool)> answer) {
  GtkWindow* parent = nullptr;
  if (box.parent_label) {
    if (AppWindow* w = impl_->find(*box.parent_label)) parent = GTK_WINDOW(w->window);
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             box.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                             "%s", box.title.c_str());
  if (box.warning) {
    // A consent question: above everything, and its window cannot be used behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (parent) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", box.message.c_str());
  if (box.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), box.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label.c_str(), GTK_RESPONSE_OK);
  // Enter pressed by habit must not give consent.
  if (box.warning && box.cancel_label) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto* callback = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        if (*cb) (*cb)(response == GTK_RESPONSE_OK);
        *cb = nullptr;  // answered once
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

Status GtkDesktop::register_shortcut(const std::string& accelerator) {
  auto x11 = accelerator_to_x11(accelerator);
  if (!x11) return fail(x11.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::string(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") {
    return fail("global shortcuts need X11");
  }
  if (!impl_->keybinder_ready) {
    // Cooked accelerators never fire for "<Ctrl><Shift>H"; the switch only
    // holds when made after keybinder_init.
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    impl_->keybinder_ready = true;
  }
  auto data = std::make_unique<std::pair<Impl*, std::string>>(impl_.get(), accelerator);
  if (!keybinder_bind(x11->c_str(), Impl::on_shortcut, data.get())) return fail("the keys are taken");
  impl_->shortcut_data[accelerator] = std::move(data);
  return {};
}

void GtkDesktop::unregister_shortcut(const std::string& accelerator) {
  auto it = impl_->shortcut_data.find(accelerator);
  if (it == impl_->shortcut_data.end()) return;
  if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), Impl::on_shortcut);
  impl_->shortcut_data.erase(it);
}

void GtkDesktop::set_handler(std::function<void(const std::string&, ShortcutState)> handler) {
  impl_->shortcut_handler = std::move(handler);
}

}  // namespace varnisk::platform::gtk
