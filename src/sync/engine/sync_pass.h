#pragma once
// One pass of two-way sync of one pair: refresh the remote tree, scan the local folder,
// carry out moves, compare every path against the base and carry out each decision, then
// delete on the server what was deleted locally and purge the local trash.
#include "core/result.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

// Changes only `state`; what it changed before a failure stays changed.
Result<PassOutcome, SyncError> run_sync_pass(PassServices services, const PairInputs& pair, PairState& state);

}  // namespace varnisk::sync
