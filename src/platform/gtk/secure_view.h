#pragma once
// The WebKitGTK side of the secure-browser windows: one web context (and so one
// website data manager) per data folder and private flag, the gateway's proxy
// on its own manager only, the restriction and overlay scripts, the answer to
// the relay's proxy challenge, and navigations held until their decision.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "platform/desktop.h"
#include "platform/secure_view.h"

namespace varnisk::platform::gtk {

class SecureContexts {
 public:
  // `prepare` gives a new context what every context of the desktop has (local
  // pages, downloads, sandbox).
  explicit SecureContexts(std::function<void(WebKitWebContext*)> prepare) : prepare_(std::move(prepare)) {}
  ~SecureContexts();
  SecureContexts(const SecureContexts&) = delete;
  SecureContexts& operator=(const SecureContexts&) = delete;

  // The context of the view's data folder, made on first use; its proxy set as the view asks.
  WebKitWebContext* context_for(const SecureView& view);
  // Disconnects every handler whose data is `data`.
  void disconnect(gpointer data);

 private:
  std::function<void(WebKitWebContext*)> prepare_;
  std::map<std::string, WebKitWebContext*> contexts_;  // owned: one reference each
};

void add_secure_scripts(WebKitUserContentManager* content, const SecureView& view);
// The proxy's challenge is answered with the view's proxy credentials; a site's
// own challenge keeps WebKit's dialog.
void answer_proxy_challenges(WebKitWebView* web_view, const SecureView& view);
// Keeps the decision until the handler decides; a decision never made is refused.
void hold_navigation(WebKitPolicyDecision* decision, const std::string& url, bool user_gesture, bool main_frame,
                     const decltype(WindowHandlers::navigation_pending)& handler);

}  // namespace varnisk::platform::gtk
