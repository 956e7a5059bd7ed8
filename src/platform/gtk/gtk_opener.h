#pragma once
// Opens a URL with the handler GIO knows for it, else through xdg-open.
#include <string>

#include "platform/opener.h"

namespace varnisk::platform::gtk {

class GtkOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace varnisk::platform::gtk
