#pragma once
// The pair's picture of the drive folder (`PairState` tree and cursor), brought up to date
// at the start of every pass: the change feed from the stored cursor, or the full snapshot
// cut down to the pair's subtree.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
// The change feed from `cursor` to its end, read page after page (at most 1000) and applied to
// nothing: each change goes to `visit`, in feed order. True when the feed ended within the limit.
Result<bool, net::HubError> read_changes_since(DriveTransport& drive, std::string_view cursor,
                                               const std::optional<std::string>& drive_name,
                                               const std::function<void(Change&)>& visit);
// Every page of the snapshot; replaces tree and cursor only when the whole listing was read.
// A listing that is still "more" after 1000 pages, or holds more than 400000 nodes, is
// "too-many" and changes nothing.
Result<void, SyncError> fetch_remote_snapshot(DriveTransport& drive, const RemoteSource& source, PairState& state);
// The change feed (or the snapshot when there is no tree or cursor, or the feed answers 422
// or something unreadable, or a folder entered the subtree).
Result<void, SyncError> refresh_remote_tree(DriveTransport& drive, const RemoteSource& source, PairState& state);

// The last look before a pass deletes on the drive: the pass decides on the listing it read
// at its start, and its transfers may take long; a drive user's edit made meanwhile must not
// go to the drive's trash with a deletion decided before it.
struct DriveRecheck {
  bool hold_all = false;                // the feed could not be read to its end within its limits
  std::unordered_set<NodeId> changed;   // of the nodes asked about
};

// Which of `queued` the drive changed since the listing that `state.cursor` belongs to. A node
// the feed names counts as changed when its parent, name, kind, trash mark or (for a file)
// content differs from the pass's picture of it (`state.tree`, which holds what the pass did
// itself), or when the pass never knew it (a node created since, unless it is gone again).
// A queued node is changed when it changed itself or when a changed node lies below it, where
// the feed puts it now or where the tree had it before (added, edited, moved in or out).
Result<DriveRecheck, net::HubError> changes_since_listing(DriveTransport& drive, const RemoteSource& source,
                                                          const PairState& state,
                                                          const std::unordered_set<NodeId>& queued);

}  // namespace varnisk::sync
