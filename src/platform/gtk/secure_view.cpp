/*
 * Gives each secure-browser view a WebKit context, its page scripts, its proxy login and its held
 * navigations. The map of contexts outlives single views, so views with the same data folder and
 * private flag share one context and its proxy setting. Proxy credentials are instead copied per
 * web view and live as long as its signal handler. A held navigation is shared by the copies of
 * its callback: the first answer settles it, and losing the last copy refuses it.
 */
#include "platform/gtk/secure_view.h"

#include <memory>

namespace varnisk::platform::gtk {
namespace {

struct ProxyAnswer {
  std::string host;
  guint port = 0;
  std::string user;
  std::string secret;
};

// host and port of "http://host:port".
bool split_proxy(const std::string& proxy, std::string& host, guint& port) {
  const std::string prefix = "http://";
  if (proxy.rfind(prefix, 0) != 0) return false;
  const auto rest = proxy.substr(prefix.size());
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  host = rest.substr(0, colon);
  port = static_cast<guint>(std::stoul(rest.substr(colon + 1)));
  return true;
}

// TRUE tells WebKit the challenge is handled, so no dialog opens; FALSE leaves it to the default
// handling.
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;  // the site's own: WebKit asks the user
  auto* answer = static_cast<ProxyAnswer*>(data);
  const char* host = webkit_authentication_request_get_host(request);
  const bool ours = host && answer->host == host && webkit_authentication_request_get_port(request) == answer->port;
  // A retry means the proxy refused these credentials already; sending them again would only
  // repeat the failure. Cancelling also keeps the secret from a proxy with another host or port.
  if (!ours || answer->secret.empty() || webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  WebKitCredential* credential = webkit_credential_new(answer->user.c_str(), answer->secret.c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

// The held decision; refused when nobody decided it.
struct HeldDecision {
  explicit HeldDecision(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
  // The last holder may be a runtime thread: the release happens on the main context.
  ~HeldDecision() {
    // The idle callback runs after this object is gone, so it gets its own copy of the pointer and
    // the flag.
    auto* release = new std::pair<WebKitPolicyDecision*, bool>(decision, decided);
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<WebKitPolicyDecision*, bool>> held(
              static_cast<std::pair<WebKitPolicyDecision*, bool>*>(data));
          if (!held->second) webkit_policy_decision_ignore(held->first);
          g_object_unref(held->first);
          return G_SOURCE_REMOVE;
        },
        release);
  }
  // Only the first answer counts. It calls WebKit on the caller's thread, so it belongs on the
  // main thread; only the release is deferred.
  void decide(bool allow) {
    if (decided) return;
    decided = true;
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }
  WebKitPolicyDecision* decision;
  bool decided = false;
};

}  // namespace

SecureContexts::~SecureContexts() {
  for (auto& [key, context] : contexts_) g_object_unref(context);
}

WebKitWebContext* SecureContexts::context_for(const SecureView& view) {
  // Folder "/d" yields "/d" or "/d\n(private)", so private and ordinary views of one folder never
  // share a context.
  const std::string key = view.data_dir + (view.ephemeral ? "\n(private)" : "");
  // A reference into the map: a new key starts as null, and the assignment below fills the stored
  // entry.
  WebKitWebContext*& context = contexts_[key];
  if (!context) {
    WebKitWebsiteDataManager* data =
        view.ephemeral ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", view.data_dir.c_str(),
                                                         "base-cache-directory", (view.data_dir + "/cache").c_str(),
                                                         nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    prepare_(context);
  }
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  // Set on every call, not just at creation, so the latest view's choice applies to all views on
  // this context.
  if (view.proxy) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(view.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  } else {
    // Clears a custom proxy that an earlier view left on the shared manager.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }
  return context;
}

void SecureContexts::disconnect(gpointer data) {
  for (auto& [key, context] : contexts_) g_signal_handlers_disconnect_by_data(context, data);
}

void add_secure_scripts(WebKitUserContentManager* content, const SecureView& view) {
  auto add = [content](const std::string& source, WebKitUserContentInjectedFrames frames) {
    // Document start puts the script ahead of the page's own; the null lists restrict it to no
    // particular addresses.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const auto& source : view.all_frame_scripts) add(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const auto& source : view.top_frame_scripts) add(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
}

void answer_proxy_challenges(WebKitWebView* web_view, const SecureView& view) {
  auto answer = std::make_unique<ProxyAnswer>();
  if (view.proxy && !split_proxy(*view.proxy, answer->host, answer->port)) answer->host.clear();
  answer->user = view.proxy_user;
  answer->secret = view.proxy_secret;
  // The closure owns the answer from here and deletes it when the handler is disconnected or the
  // web view goes.
  g_signal_connect_data(web_view, "authenticate", G_CALLBACK(on_authenticate), answer.release(),
                        [](gpointer data, GClosure*) { delete static_cast<ProxyAnswer*>(data); }, GConnectFlags{});
}

void hold_navigation(WebKitPolicyDecision* decision, const std::string& url, bool user_gesture, bool main_frame,
                     const decltype(WindowHandlers::navigation_pending)& handler) {
  // std::function must be copyable, hence the shared pointer; the handler may store the callback
  // and answer after this function returns.
  auto held = std::make_shared<HeldDecision>(decision);
  handler(url, user_gesture, main_frame, [held](bool allow) { held->decide(allow); });
}

}  // namespace varnisk::platform::gtk
