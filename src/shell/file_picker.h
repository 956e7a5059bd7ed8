#pragma once
// "Open file…": the desktop's file dialog with the office filter; the chosen
// office files go to the office flow (also when none is left: a cancelled
// dialog hands over the empty list).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_chooser.h"

namespace varnisk::shell {

platform::FileRequest office_files_request(std::uint8_t lang);

// Shows the dialog and returns at once; `open` gets the chosen office files later, on the main thread.
void pick_and_open_file(platform::FileChooser& chooser, std::uint8_t lang,
                        std::function<void(std::vector<std::string>)> open);

}  // namespace varnisk::shell
