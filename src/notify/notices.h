#pragma once
// The program's own notices (a download finished, a file saved, a sync conflict, an update),
// as the shell and the subsystems raise them. Any thread.
#include <string>

namespace varnisk::notify {

class Notices {
 public:
  virtual ~Notices() = default;
  // Group "system", silent; shown only once a toast backend exists.
  virtual void show(const std::string& tag, const std::string& title, const std::string& body) = 0;
};

}  // namespace varnisk::notify
