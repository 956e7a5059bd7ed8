#pragma once
// The page commands of folder synchronisation: adding, changing, pausing and removing
// pairs, waking them, answering a held mass deletion, the status and the folder in the
// file manager. They check what the page sent and hand the work to the sync's front door,
// which acts only on the active account's pairs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/clock.h"
#include "platform/file_manager.h"
#include "state/tray_refresh.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"

namespace varnisk::commands {

struct SyncCommandContext {
  state::State& state;
  sync::SyncControl& sync;
  const core::Clock& clock;
  platform::FileManager& files;
  state::TrayRefresh& tray;  // relabelled after a pause change
  // The environment (HOME, USERPROFILE); default: the process's.
  std::function<std::optional<std::string>(const char*)> env;
};

void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<SyncCommandContext> context);

// Trimmed, 1 to 200 bytes, no control character; the first 50 that pass, in order.
std::vector<std::string> clean_ignore_list(const std::vector<std::string>& patterns);

// {"pairs": [...], "paused": bool} with the keys in their fixed order.
AnswerJson write_sync_status(const sync::SyncStatusList& statuses);

struct SyncAddRequest {
  std::string local;
  std::string remote_id;
  std::string remote_name;
  std::optional<std::string> drive;
  std::optional<std::vector<std::string>> ignore;
};

// The bodies, callable without the dispatcher.
Result<std::string> sync_add(SyncCommandContext& context, const SyncAddRequest& request);
Status open_sync_folder(SyncCommandContext& context, const std::optional<std::string>& id);

}  // namespace varnisk::commands
