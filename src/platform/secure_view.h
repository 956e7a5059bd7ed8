#pragma once
// What a secure-browser window asks of its web view beyond an ordinary window:
// its own website data (by folder, or nothing kept at all), a proxy for the
// gateway windows with the secret that answers the proxy's challenge, the
// restriction and overlay scripts, and content protection.
#include <optional>
#include <string>
#include <vector>

namespace varnisk::platform {

struct SecureView {
  // Cookies, storage and cache live below this folder; views with the same
  // folder share them, views with different folders never do.
  std::string data_dir;
  // Private mode: nothing of the view's data outlives the process. Ephemeral
  // views share their data only with ephemeral views of the same folder.
  bool ephemeral = false;
  // "http://127.0.0.1:{port}": every request of the view goes through it.
  std::optional<std::string> proxy;
  // The Basic credentials answered to the proxy's challenge; only to that
  // proxy, never to a site.
  std::string proxy_user;
  std::string proxy_secret;
  std::vector<std::string> all_frame_scripts;  // at document start, in every frame
  std::vector<std::string> top_frame_scripts;  // at document start, in the top frame only
  // Keep the window out of screen captures (see Desktop::supports_content_protection).
  bool content_protection = false;
};

}  // namespace varnisk::platform
