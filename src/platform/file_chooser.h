#pragma once
// The native dialog that lets the user choose files to open, a place to save
// one, or a folder. It is shown without blocking; the answer comes later, on
// the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnisk::platform {

struct FileFilter {
  std::string name;                     // "Office"
  std::vector<std::string> extensions;  // without the dot: "docx", "odt", ...
};

struct FileRequest {
  enum class Kind { OpenFiles, SaveFile, Folder };
  Kind kind = Kind::OpenFiles;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> folder;  // where the dialog starts
  std::string file_name;              // SaveFile: the proposed name
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `chosen` gets the local paths the user picked (one or more for OpenFiles, one for
  // SaveFile and Folder); empty when the dialog was cancelled. A dialog that goes away
  // unanswered drops `chosen` without calling it.
  virtual void choose_files(const FileRequest& request,
                            std::function<void(std::vector<std::string> chosen)> chosen) = 0;
};

}  // namespace varnisk::platform
