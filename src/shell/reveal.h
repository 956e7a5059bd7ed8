#pragma once
// The folders the program shows in the file manager: the log folder and a sync
// pair's local folder.
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_manager.h"
#include "state/state.h"

namespace varnisk::shell {

Status reveal_log_folder(platform::FileManager& files, const state::State& state);
// The pair with `pair_id`, else the first pair of the effective server; "none" when there is no such pair.
Status reveal_sync_folder(platform::FileManager& files, const state::State& state,
                          const std::optional<std::string>& pair_id);

}  // namespace varnisk::shell
