#pragma once
// Bringing one drive node to its local place: a folder is created; a file's content is
// streamed into ".varnisk-sync/tmp/{id}.part" (paced by the download limit, hashed on the
// way) and moved into place only when its digest matches and nothing the user made since
// the scan would be replaced.
#include <optional>
#include <string_view>

#include "core/result.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

// `local` is what the scan found under the key (none: nothing). Success also covers a
// download set aside because the local file changed or appeared meanwhile (pending + 1).
Result<void, SyncError> download_node_content(PassContext& pass, std::string_view key, const RNode& node,
                                              std::optional<LocalEntry> local);

}  // namespace varnisk::sync
