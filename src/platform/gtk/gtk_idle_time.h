#pragma once
// The user's idle time from the X screen-saver extension; none on Wayland or
// where the X server lacks the extension.
#include "platform/idle_time.h"

namespace varnisk::platform::gtk {

class X11IdleTime final : public IdleTime {
 public:
  std::optional<std::uint64_t> idle_milliseconds() override;
};

}  // namespace varnisk::platform::gtk
