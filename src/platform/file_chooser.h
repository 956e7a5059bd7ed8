#pragma once
// The native dialog that lets the user choose files to open. It is shown
// without blocking; the answer comes later, on the main thread.
#include <functional>
#include <string>
#include <vector>

namespace varnisk::platform {

struct FileFilter {
  std::string name;                     // "Office"
  std::vector<std::string> extensions;  // without the dot: "docx", "odt", ...
};

struct OpenFilesRequest {
  std::string title;
  std::vector<FileFilter> filters;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `chosen` gets the local paths the user picked; empty when the dialog was cancelled.
  virtual void choose_files(const OpenFilesRequest& request,
                            std::function<void(std::vector<std::string> chosen)> chosen) = 0;
};

}  // namespace varnisk::platform
