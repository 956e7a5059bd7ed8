#pragma once
// How long the user has not touched keyboard or mouse. On X11 the screen-saver
// extension tells it; where nothing can tell, the answer is none.
#include <cstdint>
#include <optional>

namespace varnisk::platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  virtual std::optional<std::uint64_t> idle_milliseconds() = 0;
};

}  // namespace varnisk::platform
