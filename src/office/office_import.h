#pragma once
// Local office files into the server's web editor: each file is streamed to the
// office import, which answers with the editor page of the drive node that now
// holds it; the node and the file are remembered as an office link.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/hub_api.h"
#include "notify/notices.h"
#include "shell/main_window.h"
#include "state/state.h"

namespace varnisk::office {

inline constexpr std::uint64_t kMaxImportBytes = 100ull * 1024 * 1024;
// The error text (after "invalid: ") of a file that changed while it was uploaded.
inline constexpr std::string_view kChangedDuringUpload = "changed during upload";
inline constexpr std::string_view kOfficeTarget = "varnisk::office";
// A document's upload or download may outlast an API call's limit; a stalled one still ends on the
// client's idle limit.
inline constexpr std::chrono::minutes kTransferDeadline{60};

// What the office flow reaches above it; both may be called from any thread.
struct OfficeServices {
  state::State& state;
  notify::Notices& notices;
  shell::MainWindow& main_window;  // the editor's page opens there
};

// The import's content type by extension, any letter case.
std::string_view office_content_type(std::string_view path);

// The drive folder that receives imports: the settings' folder id, else the
// folder named by the "opened_folder" text, found or created.
Result<std::string, net::HubError> resolve_office_folder(const state::State& state, const net::HubApi& api);

// One file into `folder`: its editor path on success (the link is recorded).
Result<std::string, net::HubError> import_office_file(const OfficeServices& services, const net::HubApi& api,
                                                      const std::string& folder, const std::string& path);

// The whole task for one list of files, in order; runs on the calling thread and
// reports only through notices, the log and the main window.
void run_office_document(const OfficeServices& services, const net::HubApi& api,
                         const std::vector<std::string>& files);

}  // namespace varnisk::office
