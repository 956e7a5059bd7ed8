#pragma once
// The gate in front of the office import: the policy, the wait for a sign-in,
// and the file chooser over office files.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "net/hub_api.h"
#include "office/office_import.h"
#include "platform/dialogs.h"

namespace varnisk::office {

struct OfficeOpenerDeps {
  OfficeServices services;
  // Files that wait for the next sign-in, in arrival order.
  core::Guarded<std::vector<std::filesystem::path>>& pending;
  std::function<std::optional<net::HubApi>()> current_session;
  std::function<void()> show_main_window;
  // Runs the import task on the async runtime; nothing waits for it.
  std::function<void(std::function<void()>)> spawn;
};

// Drops the list when the policy disables opening files; queues it with the
// "sign_in_first" notice when nobody is signed in; else starts one import task.
void open_office_files(const OfficeOpenerDeps& deps, std::vector<std::string> files);

// The chooser of the open-file item and command: several files, one "Office" filter.
platform::FileChooser office_file_chooser();
// The chosen paths that are office files, in order.
std::vector<std::string> chosen_office_files(const std::vector<std::string>& chosen);

}  // namespace varnisk::office
