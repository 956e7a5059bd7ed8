#include "office/office_opener.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "shell/office_files.h"
#include "state/texts.h"

namespace varnisk::office {

void open_office_files(const OfficeOpenerDeps& deps, std::vector<std::string> files) {
  auto& state = deps.services.state;
  if (state.managed.disable_file_open || files.empty()) return;
  auto api = deps.current_session();
  if (!api) {
    // The files wait for the next sign-in (link_session opens them).
    deps.pending.with([&](auto& list) { list.insert(list.end(), files.begin(), files.end()); });
    deps.services.notify("file", std::string(state::localized_text(state.ui_language, "sign_in_first")), "");
    deps.show_main_window();
    return;
  }
  deps.spawn([services = deps.services, api = std::move(*api), files = std::move(files)] {
    run_office_document(services, api, files);
  });
}

platform::FileChooser office_file_chooser() {
  platform::FileChooser chooser;
  chooser.kind = platform::FileChooser::Kind::OpenFiles;
  chooser.filter_name = "Office";
  chooser.patterns = shell::office_file_patterns();
  return chooser;
}

std::vector<std::string> chosen_office_files(const std::vector<std::string>& chosen) {
  std::vector<std::string> files;
  std::copy_if(chosen.begin(), chosen.end(), std::back_inserter(files),
               [](const std::string& path) { return shell::is_office_extension(path); });
  return files;
}

}  // namespace varnisk::office
