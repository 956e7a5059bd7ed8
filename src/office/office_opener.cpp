/*
 * Drops a list of files, parks it until a sign-in, or hands it to a background import task.
 */
#include "office/office_opener.h"

#include <utility>

#include "state/texts.h"

namespace varnisk::office {

void open_office_files(const OfficeOpenerDeps& deps, std::vector<std::string> files) {
  auto& state = deps.services.state;
  if (state.managed.disable_file_open || files.empty()) return;
  auto api = deps.session.session_api();
  if (!api) {
    // The files wait for the next sign-in (link_session opens them).
    deps.pending.with([&](auto& list) { list.insert(list.end(), files.begin(), files.end()); });
    deps.services.notices.show("file", std::string(state::localized_text(state.ui_language, "sign_in_first")), "");
    deps.show_main_window();
    return;
  }
  // The task owns its API and file list because nothing waits for it; the services are references
  // and must outlive it.
  deps.runtime.spawn([services = deps.services, api = std::move(*api), files = std::move(files)] {
    run_office_document(services, api, files);
  });
}

void OfficeFilesControl::open(std::vector<std::filesystem::path> files) {
  std::vector<std::string> paths(files.begin(), files.end());
  // The posted call uses `this`, so the control must live until the loop has run it.
  loop_.post([this, paths = std::move(paths)]() mutable { open_office_files(deps_, std::move(paths)); });
}

}  // namespace varnisk::office
