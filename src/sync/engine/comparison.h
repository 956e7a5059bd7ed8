#pragma once
// The comparison of one pass: the mass-delete guard, and the decision for one path from
// its local entry (L), remote node (R) and base entry (B).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/engine/moves.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

enum class Decision {
  Nothing,
  Push,            // the local item goes to the drive
  DropThenPush,    // forget B, then push
  Trash,           // the local item goes into the local trash
  AdoptFile,       // B := R's id with the local hash
  AdoptFolder,     // B := R's id as a folder
  Conflict,
  UploadOver,      // the local file replaces R's content
  Download,        // R comes down over the local item
  RefreshBase,     // B's size and time follow the unchanged local file
  KeepIdentity,    // B takes the identity of the unchanged local item (the walk's views stay as they are)
  DropBase,
  PlanDelete,      // R is deleted on the server at the end of the pass
  Hold,            // like PlanDelete, but the user has to decide first
};

struct PathDecision {
  Decision decision = Decision::Nothing;
  std::string hash;  // AdoptFile: the local hash
};

// Runs once per pass after the moves, with the number of base paths gone locally that
// the moves reported (deletions on the drive); it counts the local trash moves the drive's
// deletions would cause the same way, and holds both when either is more than the larger of
// 50 and a quarter of the base. Passing, it empties the held lists; else it follows the
// user's decision or sets `waiting` and lists the held paths (`pending_deletes` on the drive,
// `pending_local_deletes` here). The answer "delete" lets go exactly the paths listed when it
// was given (`PassContext::approved`); the others wait, and are held again if there are too
// many. A folder put back as it was earlier (a synced file older than agreed, with other bytes:
// a backup restored in place) has its deletions on the drive held however few they are, in later
// passes too, until the user answers (`PairState::hold_deletions`). True when the user refused
// the deletions in this pass: nothing is deleted on either side then (the drive's deletions are
// undone by pushing the items back).
bool run_mass_delete_guard(PassContext& pass, const LeftAlone& left_alone, std::size_t deletions);

// Makes a decision that changes no view: `KeepIdentity`. False for any other decision.
bool keep_identity(const PathDecision& decision, const LocalEntry* local, Base* base);

// What to do at `key`; a hash failure is an error of the path.
Result<PathDecision, SyncError> decide_path(PassContext& pass, std::string_view key, const LocalEntry* local,
                                            const RemoteEntry* remote, const Base* base, bool refused);

}  // namespace varnisk::sync
