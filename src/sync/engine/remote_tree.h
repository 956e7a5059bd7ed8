#pragma once
// The pair's picture of the drive folder (`PairState` tree and cursor), brought up to date
// at the start of every pass: the change feed from the stored cursor, or the full snapshot
// cut down to the pair's subtree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sync/engine/drive_transport.h"
#include "sync/engine/sync_error.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

inline constexpr std::uint32_t kMaxListingPages = 1000;
inline constexpr std::size_t kMaxSnapshotNodes = 400000;

struct SnapPage {
  std::vector<RNode> items;
  std::string cursor;
  bool more = false;
  std::string changes_cursor;
};

struct Change {
  NodeId node_id;
  std::optional<RNode> node;  // none: the node is gone
};

struct ChangesPage {
  std::vector<Change> items;
  std::string cursor;
  bool more = false;
};

Result<SnapPage, std::string> decode_snap_page(std::string_view text);
Result<ChangesPage, std::string> decode_changes_page(std::string_view text);

// Which drive folder a pair follows.
struct RemoteSource {
  std::string root_id;               // the pair's remote_id
  std::optional<std::string> drive;  // the pair's drive, sent as "&drive=" when set
};

// One GET of the change feed from `cursor`.
Result<ChangesPage, net::HubError> fetch_remote_changes(DriveTransport& drive, std::string_view cursor,
                                                        const std::optional<std::string>& drive_name);
// Every page of the snapshot; replaces tree and cursor only when the whole listing was read.
// A listing that is still "more" after 1000 pages, or holds more than 400000 nodes, is
// "too-many" and changes nothing.
Result<void, SyncError> fetch_remote_snapshot(DriveTransport& drive, const RemoteSource& source, PairState& state);
// The change feed (or the snapshot when there is no tree or cursor, or the feed answers 422
// or something unreadable, or a folder entered the subtree).
Result<void, SyncError> refresh_remote_tree(DriveTransport& drive, const RemoteSource& source, PairState& state);

}  // namespace varnisk::sync
