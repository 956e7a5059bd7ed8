#pragma once
// The app windows and links as the tray and the page commands reach them. Main thread.
#include <string>

#include "core/result.h"

namespace varnisk::shell {

class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // An own-scheme or "mailto:" link to its server page; anything else is dropped silently.
  virtual void route_app_link(const std::string& link) = 0;
  // A path on the effective server in a new app window.
  virtual Status open_server_url_window(const std::string& path) = 0;
  // A link for the desktop's browser.
  virtual Status open_external_url(const std::string& url) = 0;
  // Closes the window `label`.
  virtual Status close_window(const std::string& label) = 0;
};

}  // namespace varnisk::shell
