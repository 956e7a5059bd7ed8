#pragma once
// The pair's picture of the drive folder (`PairState` tree and cursor), brought up to date
// at the start of every pass: the change feed from the stored cursor, or the full snapshot
// cut down to the pair's subtree.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Why a drive node is left out of the pair's picture of the drive, whether a listing, the feed or
// an answer gives it: a name no local file can bear, or a text longer than any its state file
// holds (kept, it would make every later state file unreadable, so each pass would start afresh
// and deletions would stop reaching the drive). Empty when the node is taken. The pair's own
// folder is left out only for the second.
std::string why_left_out(const RNode& node);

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
// nothing: each change goes to `visit`, in feed order, and `cursor` moves to where the feed
// ended (empty when a page gave no position). True when the feed ended within the limit.
Result<bool, net::HubError> read_changes_since(DriveTransport& drive, std::string& cursor,
                                               const std::optional<std::string>& drive_name,
                                               const std::function<void(Change&)>& visit);
// The pair's subtree as the snapshot lists it now, and the feed position it gives (empty: none).
struct RemoteListing {
  RemoteTree tree;
  std::string changes_cursor;
};
// Every page of the snapshot, cut to the pair's subtree. A listing that is still "more" after
// 1000 pages, or holds more than 400000 nodes, is "too-many".
Result<RemoteListing, SyncError> read_remote_snapshot(DriveTransport& drive, const RemoteSource& source);
// Every page of the snapshot; replaces tree and cursor only when the whole listing was read.
// A listing that is still "more" after 1000 pages, or holds more than 400000 nodes, is
// "too-many" and changes nothing.
Result<void, SyncError> fetch_remote_snapshot(DriveTransport& drive, const RemoteSource& source, PairState& state);
// The change feed (or the snapshot when there is no tree or cursor, or the feed answers 422
// or something unreadable, or a folder entered the subtree).
Result<void, SyncError> refresh_remote_tree(DriveTransport& drive, const RemoteSource& source, PairState& state);

// The looks before a pass deletes on the drive: the pass decides on the listing it read at its
// start, and its transfers, and its deletions one after another, may take long; a drive user's
// edit made meanwhile must not go to the drive's trash with a deletion decided before it. Each
// deletion goes only after a look of its own, begun once the deletion before was answered (a
// look shared over a quarter of a second once let an edit saved during one slow DELETE go with
// the next). A look reads what the drive changed since the look before (the first: since the
// listing) from the change feed. A drive that gives no feed position is asked about a file node
// by itself (one small request; the whole listing when its answer carries no digest), and listed
// whole before a folder goes (what lies below it shows only there).
//
// A node counts as changed when its parent, name, kind, trash mark or (for a file) content
// differs from the pass's picture of it (`state.tree`, which holds what the pass did itself),
// or when the pass never knew it (a node created since, unless it is gone again). A queued node
// is changed when it changed itself or when a changed node lies below it, where the drive puts
// it now or where the tree had it before (added, edited, moved in or out). What the pass
// deletes itself only touches queued nodes already sent (a folder goes before its contents).
class DriveRecheck {
 public:
  DriveRecheck(DriveTransport& drive, const RemoteSource& source, const PairState& state,
               std::unordered_set<NodeId> queued);
  // The look before the queued node `next` goes. A failure to read leaves what earlier looks
  // found; the caller decides.
  Result<void, net::HubError> look_before(const NodeId& next);
  // Nothing of the pass may go: the drive could not be read to its end within the limits.
  bool hold_all() const { return hold_all_; }
  bool changed(const NodeId& id) const { return changed_.contains(id); }

 private:
  Result<void, net::HubError> look_at_feed();
  Result<void, net::HubError> look_at_listing();
  // The node by itself; the whole listing when its answer cannot tell an edit.
  Result<void, net::HubError> look_at_node(const NodeId& id);
  // Marks the queued nodes at and above `id` whose subtree the drive's word on `id` changed.
  void mark(const NodeId& id);

  DriveTransport& drive_;
  const RemoteSource source_;
  const RemoteTree& tree_;
  std::unordered_set<NodeId> queued_;
  std::string cursor_;  // where the last look reached; empty: the drive gave no feed position
  std::unordered_map<NodeId, std::optional<RNode>> latest_;  // the drive's last word per node
  std::unordered_set<NodeId> changed_;
  bool hold_all_ = false;
};

}  // namespace varnisk::sync
