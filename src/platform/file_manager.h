#pragma once
// Shows a file or folder in the desktop's file manager: the folder that holds
// it opens with it selected, or, where no file manager offers that, the
// holding folder opens through the opener.
#include <filesystem>

#include "core/result.h"

namespace varnisk::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  virtual Status reveal(const std::filesystem::path& path) = 0;
};

}  // namespace varnisk::platform
