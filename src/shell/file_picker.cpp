/*
 * Asks for office files through the desktop's dialog and filters the answer before handing it on.
 */
#include "shell/file_picker.h"

#include <algorithm>

#include "shell/office_files.h"
#include "state/texts.h"

namespace varnisk::shell {

platform::FileRequest office_files_request(std::uint8_t lang) {
  platform::FileRequest request;
  request.title = std::string(state::localized_text(lang, "open_file"));
  request.filters.push_back({"Office", std::vector<std::string>(kOfficeExtensions.begin(), kOfficeExtensions.end())});
  return request;
}

void pick_and_open_file(platform::FileChooser& chooser, std::uint8_t lang,
                        std::function<void(std::vector<std::string>)> open) {
  chooser.choose_files(office_files_request(lang), [open = std::move(open)](std::vector<std::string> chosen) {
    // The dialog's filter is not relied on: relative paths and other extensions are removed here,
    // by the office check itself. The list may become empty and is still handed over.
    std::erase_if(chosen, [](const std::string& path) { return !path.starts_with("/") || !is_office_extension(path); });
    if (open) open(std::move(chosen));
  });
}

}  // namespace varnisk::shell
