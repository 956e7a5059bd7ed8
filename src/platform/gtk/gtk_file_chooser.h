#pragma once
// The desktop's own file dialog (GtkFileChooserNative: the portal's dialog
// where a portal runs), shown without blocking the main loop.
#include "platform/file_chooser.h"

namespace varnisk::platform::gtk {

class NativeFileChooser final : public FileChooser {
 public:
  void choose_files(const FileRequest& request, std::function<void(std::vector<std::string>)> chosen) override;
};

// "*.[dD][oO][cC][xX]": GTK 3's patterns compare case by case.
std::string any_case_pattern(const std::string& extension);

}  // namespace varnisk::platform::gtk
