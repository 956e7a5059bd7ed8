#pragma once
// Changes to the drive's tree other than content and deletion: creating a folder, renaming
// or moving a node, and bringing one local-only item to the drive.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/hub_api.h"
#include "sync/engine/drive_transport.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"
#include "sync/engine/upload.h"

namespace varnisk::sync {

Result<NodeResp, net::HubError> create_remote_folder(DriveTransport& drive, std::string_view parent_id,
                                                     std::string_view name);
// A rename sends "name", a move "parent_id", both when both change.
Result<RNode, net::HubError> update_remote_node(DriveTransport& drive, std::string_view node_id,
                                               const std::optional<std::string>& new_parent,
                                               const std::optional<std::string>& new_name);

// Pushes the local-only item at `key`: a folder is created, a file uploaded; the base, the
// tree and the remote view record it. A missing drive parent or a 409 leaves it for a later
// pass (pending + 1); a file the server refused as blocked is remembered and not offered
// again until it changes.
Result<void, SyncError> create_remote_item(PassContext& pass, std::string_view key, const LocalEntry& local);

struct UploadedContent {
  RNode node;
  std::string sha256;
};

// Hashes the local file at `key` and uploads it (`job` names the target; its content fields
// are filled here) with the path's resume record, which is written back whatever happens.
// None: the server refused the file as blocked, which is remembered with the file's stamp;
// or the file changed while it was sent (pending + 1; nothing was completed on the drive);
// or the drive reports other content than was sent (pending + 1; nothing is recorded as
// agreed, and the next pass sees a conflict).
Result<std::optional<UploadedContent>, SyncError> upload_local_file(PassContext& pass, std::string_view key,
                                                                    const LocalEntry& local, UploadJob job);

}  // namespace varnisk::sync
