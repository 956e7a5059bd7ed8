#pragma once
// What one sync pass works on: its inputs, the three views (local tree, remote view, base),
// the outcome it builds, and the services it reaches the outside through. Every module of
// the pass takes this record; it lives for one pass.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/result.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/drive_transport.h"
#include "sync/engine/ignore_list.h"
#include "sync/engine/local_fs.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/rate_limiter.h"
#include "sync/engine/remote_view.h"
#include "sync/engine/sync_error.h"
#include "sync/store/move_journal.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// The user's answer to held deletions, for one pass.
enum class MassDeleteDecision { None, Apply, Refuse };

struct PassOutcome {
  std::vector<std::string> conflicts;
  std::vector<std::string> errors;  // "{path}: {error}"
  std::uint32_t uploaded = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t local_deletes = 0;
  std::uint32_t remote_deletes = 0;
  std::uint32_t moved = 0;
  std::uint32_t pending = 0;
  std::uint32_t held_back = 0;  // drive deletions not sent: the drive changed the node since the listing
  bool waiting = false;
  bool read_only = false;
  bool operator==(const PassOutcome&) const = default;
};

// The pair as the pass needs it.
struct PairInputs {
  std::string pair_id;                // whose state file the pass reads and writes
  std::string root_id;                // the drive folder's node id
  std::optional<std::string> drive;   // the pair's drive, for the listings
  IgnoreList ignore;
  std::string device_name;            // in names of conflict copies
  std::string conflict_suffix;        // the localized "conflicted copy"
  core::LocalZone time_zone;           // of conflict-copy names; UTC unless chosen
  MassDeleteDecision decision = MassDeleteDecision::None;
};

// Runs the scan where blocking work belongs (the runtime's blocking pool); a failure of
// the job itself is its text.
using ScanRunner = std::function<Result<Result<LocalScan, std::string>, std::string>(
    std::function<Result<LocalScan, std::string>()>)>;

struct PassServices {
  DriveTransport& drive;
  LocalFs& fs;
  const core::Clock& clock;
  RateLimiter& up;
  RateLimiter& down;
  Pacer& pacer;
  ScanRunner run_scan;  // empty: inline
  // Told when a phase ends: "load", "refresh", "scan", "compare", "save" (for measurements).
  std::function<void(std::string_view phase)> phase_done;
  // True once the pass should end early (its loop was stopped, or sync paused): content transfers
  // under way stop, and the pass ends before its next request or file change (`stopped`).
  std::function<bool()> cancelled = nullptr;
  // Keeps each carried-out move at once (the state holds it already), and has the moves kept on
  // disk before the pass goes on past its moves; a failure of either ends the pass. None: only
  // the caller stores the state, after the pass.
  MoveKeeping* moves = nullptr;
  // Asked before each write of the pair's state folder; empty: none.
  StateWriteCheck state_write_check = nullptr;
};

// The deletions the user let go by answering "delete" to those held: exactly the paths the
// held lists showed (a folder with what is inside it), on the drive and into the local trash.
struct ApprovedDeletions {
  std::unordered_set<std::string> remote;
  std::unordered_set<std::string> local;
};

struct PassContext {
  PassServices services;
  const PairInputs& pair;
  PairState& state;
  PassOutcome outcome;
  bool read_only = false;
  std::uint64_t start_ns = 0;
  LocalTree local;
  RemoteSide remote;  // over `state.tree`
  std::vector<std::string> collisions;         // keys left alone: two local names for one key
  std::unordered_set<std::string> left_for_later;  // edited during the pass: left alone with all inside
  HashCache hashes;
  // Cached nodes whose content did not match them: dropped when the pass ends, with the
  // change-feed position, so the next pass reads them afresh from the full listing.
  std::vector<NodeId> stale_nodes;
  // Paths whose failure this pass has logged: each failed path is named once a pass.
  std::unordered_set<std::string> failures_logged;
  // Set in the pass that carries out the user's "delete": only these deletions are carried out
  // in it, every other one waits (and is held again if there are too many).
  std::optional<ApprovedDeletions> approved = std::nullopt;
  // The identities of the base's items, gathered when a decision first asks whose an item is.
  std::optional<std::unordered_set<ItemIdentity, ItemIdentityHash>> agreed_identities = std::nullopt;

  DriveTransport& drive() { return services.drive; }
  // How a content request of `bytes` is bounded: on the pass's clock, ended by its cancellation.
  net::TransferBounds transfer_bounds(std::uint64_t bytes) const { return {bytes, &services.clock, services.cancelled}; }
  LocalFs& fs() { return services.fs; }
  // The pass was told to end: every step that sends a request or changes a file asks first.
  bool stopped() const { return services.cancelled && services.cancelled(); }
  // `SyncError::stopped()` once the pass was told to end; else nothing.
  Result<void, SyncError> check_stop() const;
  // Wall clock in nanoseconds since 1970 (0 before), and in whole seconds.
  std::uint64_t now_ns() const;
  std::int64_t now_seconds() const;
  // Which times of the files the pass records vouch for their content, now.
  StampTrust stamp_trust() const { return StampTrust{start_ns, now_ns()}; }
  // The error entry "{path}: {text}", logged as a warning naming the path.
  void record_error(std::string_view path, std::string_view text);
  // Logs `message` as a warning unless a failure of `path` was logged in this pass already.
  void warn_failed_path(std::string_view path, std::string_view message);
};

}  // namespace varnisk::sync
