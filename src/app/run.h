#pragma once
#include <string>
#include <vector>

namespace varnisk::app {

// Process entry: picks the desktop backend when a display is there, else the
// headless one, sets the program up and runs the event loop. Returns the exit code.
int run(const std::vector<std::string>& args);

}  // namespace varnisk::app
