// Navigation: the policy decisions of a window's view (top-level and frame
// rules, held navigations), the popups and window.close() a page asks for, its
// camera, microphone and screen requests, and its load events.
#include <libsoup/soup.h>

#include <utility>

#include "core/url.h"
#include "platform/gtk/gtk_desktop_impl.h"
#include "platform/gtk/gtk_load_failure.h"

namespace varnisk::platform::gtk {
namespace {

// A load the engine dropped is asked for again this many times, after this pause.
constexpr int kDroppedLoadRepeats = 3;
constexpr guint kDroppedLoadPauseMs = 500;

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

}  // namespace

// WebKitGTK does not say which frame a navigation is for; its answer does. So
// a navigation no user asked for is let through and judged at its answer: the
// top-level rules for the main frame, the frame rules for the others.
gboolean GtkDesktop::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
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

gboolean GtkDesktop::Impl::decide_navigation_action(AppWindow* w, WebKitPolicyDecision* decision) {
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
bool GtkDesktop::Impl::is_main_frame_navigation(AppWindow* w, WebKitNavigationAction* action, const std::string& url) {
  if (!w->requested_load.empty() && url == w->requested_load) {
    w->requested_load.clear();
    return true;
  }
  if (webkit_navigation_action_is_redirect(action)) return w->main_frame_provisional;
  return webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER;
}

// Asks the view for `url` in its main frame.
void GtkDesktop::Impl::load(AppWindow* w, const std::string& url) {
  ask_load(w, url);
  w->repeats_left = kDroppedLoadRepeats;
}

void GtkDesktop::Impl::ask_load(AppWindow* w, const std::string& url) {
  drop_repeat(w);
  webkit_web_view_load_uri(w->view, url.c_str());
  // The view takes a load we ask for as its address at once, in the spelling its navigation will carry.
  const char* requested = webkit_web_view_get_uri(w->view);
  w->requested_load = requested ? requested : url;
  w->load_asked = w->requested_load;
}

// After the pause: repeats asked for at once from the loop were seen dropped again.
gboolean GtkDesktop::Impl::deliver_repeat(gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->repeat_source = 0;
  // Another load (the page's own) began in the pause: it stands.
  if (w->load_asked.empty() || webkit_web_view_is_loading(w->view)) return G_SOURCE_REMOVE;
  ask_load(w, std::string(w->load_asked));
  return G_SOURCE_REMOVE;
}

void GtkDesktop::Impl::drop_repeat(AppWindow* w) {
  if (w->repeat_source != 0) g_source_remove(std::exchange(w->repeat_source, 0u));
}

// The held navigation's handler, noting the address of a navigation it lets through.
decltype(WindowHandlers::navigation_pending) GtkDesktop::Impl::noting_next_load(
    AppWindow* w, decltype(WindowHandlers::navigation_pending) handler) {
  return [handler = std::move(handler), next_load = std::weak_ptr<std::string>(w->next_load)](
             const std::string& url, bool gesture, bool main_frame, std::function<void(bool)> decide) {
    handler(url, gesture, main_frame, [next_load, url, decide = std::move(decide)](bool allow) {
      if (auto next = next_load.lock(); next && allow) *next = url;
      decide(allow);
    });
  };
}

gboolean GtkDesktop::Impl::decide_response(AppWindow* w, WebKitResponsePolicyDecision* decision) {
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

void GtkDesktop::Impl::request_new_window(AppWindow* w, WebKitNavigationAction* action) {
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

GtkWidget* GtkDesktop::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  request_new_window(static_cast<AppWindow*>(data), action);
  return nullptr;  // the web view's own popup is always refused
}

// A page's window.close(): as if the user closed the window.
void GtkDesktop::Impl::on_page_close(WebKitWebView*, gpointer data) {
  request_close(static_cast<AppWindow*>(data));
}

// --- camera, microphone, screen ---
gboolean GtkDesktop::Impl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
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

void GtkDesktop::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED && !w->next_load->empty()) url = std::exchange(*w->next_load, std::string());
  w->main_frame_provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (event == WEBKIT_LOAD_STARTED) w->certificate_refused = false;
  if (event == WEBKIT_LOAD_COMMITTED) w->load_asked.clear();
  if (!w->handlers.page_load) return;
  if (event == WEBKIT_LOAD_STARTED) w->handlers.page_load(url, PageLoad::Started);
  if (event == WEBKIT_LOAD_FINISHED) w->handlers.page_load(url, PageLoad::Finished);
}

// The certificate is only noted: the engine's own failure follows and is reported as one.
gboolean GtkDesktop::Impl::on_tls_refused(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                          gpointer data) {
  static_cast<AppWindow*>(data)->certificate_refused = true;
  return FALSE;
}

gboolean GtkDesktop::Impl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                          gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  const std::string failing = failing_uri ? failing_uri : "";
  // A GIO cancel: the engine dropped the load. One that takes another's place cancels it
  // with the engine's own code instead.
  const bool dropped = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool ours = !w->load_asked.empty() && failing == w->load_asked;
  if (dropped && ours && w->repeats_left > 0) {
    --w->repeats_left;
    w->repeat_source = g_timeout_add(kDroppedLoadPauseMs, deliver_repeat, w);
    return TRUE;  // nothing of it is shown
  }
  w->load_asked.clear();
  // Dropped each time: the cause stays unknown, but the server's page did not load.
  const auto reason = dropped && ours ? std::optional(LoadFailure::Network)
                                      : load_failure_of(error, std::exchange(w->certificate_refused, false));
  if (!reason || !w->handlers.page_load_failed) return FALSE;
  auto handler = w->handlers.page_load_failed;  // it may move or close this window
  // TRUE: the engine's own error page is not shown, the program's comes instead.
  return handler({failing_uri ? failing_uri : "", *reason, error && error->message ? error->message : ""}) ? TRUE
                                                                                                      : FALSE;
}

}  // namespace varnisk::platform::gtk
