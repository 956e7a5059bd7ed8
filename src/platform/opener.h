#pragma once
// Opens a URL with the system's default handler (browser, meeting program).
#include <string>

#include "core/result.h"

namespace varnisk::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

// The opener of last resort: runs "xdg-open URL" with an argument vector (no
// shell sees the URL) and does not wait for it.
Status spawn_xdg_open(const std::string& url);

}  // namespace varnisk::platform
