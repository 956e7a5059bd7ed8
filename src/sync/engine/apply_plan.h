#pragma once
// Carrying out the decisions of a pass: each path's decision as it is taken, then the
// planned deletions on the server, then the daily purge of the local trash.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "sync/engine/comparison.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

// What the per-path steps remember for the rest of the pass.
struct PlanState {
  std::unordered_set<std::string> trashed;           // moved into the local trash
  std::unordered_set<std::string> planned_or_held;   // deletion on the server planned or held
  std::vector<std::pair<std::string, std::string>> deletions;  // (path, node id)
  bool refused = false;
  // The path is, or lies under, a path trashed, planned or held in this pass.
  bool inside_earlier_work(std::string_view path) const;
};

// Carries out `decision` at `key`. A failure the pass must end on is returned; any other is
// recorded in the outcome's errors and the pass goes on.
Result<void, SyncError> carry_out_decision(PassContext& pass, PlanState& plan, std::string_view key,
                                           const PathDecision& decision);

// The queued deletions, folders before their contents; a folder deleted here costs its
// contents no request. Each one goes after a look at the drive of its own, begun once the
// deletion before was answered (the change feed from where the last look reached; on a drive
// without a feed position the file node by itself, the whole listing for a folder). A node
// changed since the listing (or with a change below it) is held back with its base, counted in
// `held_back` and `pending`, for the next pass to decide on afresh; when a look cannot be made,
// every deletion still to go is held back.
Result<void, SyncError> delete_planned_on_server(PassContext& pass, PlanState& plan);

}  // namespace varnisk::sync
