#pragma once
// Local copies of drive documents: the user picks the place in a save dialog
// (proposed from the office links), the content streams into a temporary file
// beside it that then replaces the destination, and the place is remembered.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/task_runner.h"
#include "net/hub_api.h"
#include "state/running_session.h"
#include "office/office_import.h"
#include "platform/file_chooser.h"
#include "platform/main_loop.h"
#include "shell/main_window_location.h"

namespace varnisk::office {

inline constexpr std::string_view kPartFilePrefix = ".~varnisk-";
inline constexpr std::string_view kPartFileSuffix = ".part";

// The document the main window's page shows: "/docs|sheets|slides/{id}" or
// "/office/{any}/{id}", the id exactly 36 hex digits and dashes; none otherwise.
std::optional<std::string> document_in_page(std::string_view url);

struct SaveProposal {
  std::optional<std::string> folder;
  std::string file_name;
  bool operator==(const SaveProposal&) const = default;
};

// Where the dialog starts: the last local place of the node, else `downloads` and the node's
// name cleaned as a download's (one plain name).
SaveProposal propose_save(const state::State& state, const std::string& node_id, const std::string& node_name,
                          const std::optional<std::string>& downloads);

// The node's "name"; an error is the server error's text.
Result<std::string, std::string> read_node_name(const net::HubApi& api, const std::string& node_id);

// Streams the node's content to `destination` through an exclusively created
// temporary file in the same folder; on success the link is recorded and the
// "saved_local" notice shown. The result is the destination as text.
Result<std::string, std::string> download_local_copy(const OfficeServices& services, const net::HubApi& api,
                                                     const std::string& node_id, const std::string& destination);

// What the save flow reaches outside the async runtime.
struct LocalCopyDeps {
  OfficeServices services;
  const state::RunningSession& session;
  shell::MainWindowLocation& main_window;  // the document of its page, the Downloads folder
  platform::MainLoop& loop;  // the chooser shows on the main thread
  platform::FileChooser& chooser;
  core::TaskRunner& runtime;  // the steps that ask the server or write the copy
};

// Shows `chooser` on the main thread; its answer goes to `chosen` (see platform::FileChooser).
void choose_files_on_main(const LocalCopyDeps& deps, platform::FileRequest request,
                          std::function<void(std::vector<std::string> chosen)> chosen);

// The saved path, none when the user cancelled, or the error text ("disabled",
// "not-linked", "invalid", "no-document", "channel closed", a server error).
using LocalCopyResult = Result<std::optional<std::string>, std::string>;

// Starts the save; `done` is called exactly once, from whichever thread ends it.
void save_drive_node_locally(const LocalCopyDeps& deps, std::optional<std::string> node_id,
                             std::function<void(LocalCopyResult)> done);

}  // namespace varnisk::office
