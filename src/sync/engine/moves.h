#pragma once
// Moves and renames, found before the per-path decisions so that a moved item costs one
// rename instead of a transfer: remote moves (told by node ids) are repeated locally, local
// moves (matched by names and content) are repeated on the server.
#include <functional>
#include <string_view>

#include "core/result.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

// Paths the comparison leaves alone; moves leave them alone too.
using LeftAlone = std::function<bool(std::string_view path)>;

// Remote moves, then (writable pairs only) local moves, each kept in the state's journal and
// all of them on disk before this returns. Ends the pass on a hash failure, a server outage or
// a move the state cannot keep. The number of base paths then gone locally while the drive still holds
// them unchanged, outside the paths left alone: what the mass-delete guard counts.
Result<std::size_t, SyncError> carry_out_moves(PassContext& pass, const LeftAlone& left_alone);

// A carried-out move's change to the state (made by the pass, and again when a journal is
// folded into the state it followed): the base entries at or under `from` move under `to`,
// the entry at `to` follows the record, and the node takes its new place in the tree. False,
// changing nothing, for a record no move makes (a path empty, or one at or under the other).
bool apply_move(PairState& state, const MoveRecord& move);

// The remote view's entries at or under `from` move under `to`.
void rekey_remote_view(RemoteView& remote, std::string_view from, std::string_view to);

}  // namespace varnisk::sync
