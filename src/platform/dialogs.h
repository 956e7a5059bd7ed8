#pragma once
// Native message boxes and file choosers: shown without blocking, the answer
// goes to a callback on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnisk::platform {

struct MessageBox {
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // two buttons when set
  std::optional<std::string> parent_label;  // the window it belongs to
};

struct FileChooser {
  enum class Kind { SaveFile, OpenFiles, Folder };
  Kind kind = Kind::OpenFiles;
  std::optional<std::string> folder;  // proposed folder
  std::string file_name;              // SaveFile: the proposed name
  std::string filter_name;            // OpenFiles: one filter over `patterns` when set
  std::vector<std::string> patterns;  // "*.docx", ...
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `answer` receives true for the ok button, false for cancel or a dismissal.
  virtual void message(const MessageBox& box, std::function<void(bool)> answer) = 0;
  // `answer` receives the chosen paths (one for SaveFile and Folder, one or more for
  // OpenFiles), or nothing when the user cancels. A chooser that goes away unanswered
  // drops `answer` without calling it.
  virtual void choose_files(const FileChooser& request, std::function<void(std::vector<std::string>)> answer) = 0;
};

}  // namespace varnisk::platform
