#pragma once
// The program's per-user folders on Linux, named after "com.varnisk.hub".
#include <string>

#include "core/result.h"

namespace varnisk::app {

struct AppFolders {
  std::string config;  // $XDG_CONFIG_HOME/com.varnisk.hub
  std::string data;    // $XDG_DATA_HOME/com.varnisk.hub
  std::string cache;   // $XDG_CACHE_HOME/com.varnisk.hub
  std::string logs;    // data + "/logs"
};

// Fails when neither the XDG variable nor HOME gives an absolute folder.
Result<AppFolders> resolve_app_folders();

}  // namespace varnisk::app
