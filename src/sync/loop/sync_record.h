#pragma once
// The sync manager's one shared record: the status and decision tables the pair loops
// write and read (`SyncShared`), and the handles of the running loops. One mutex guards
// all of it, held only for short updates.
#include <map>
#include <memory>
#include <string>

#include "core/guarded.h"
#include "state/settings.h"
#include "sync/loop/sync_shared.h"

namespace varnisk::sync {

class PairLoop;

// The pair a loop was started with, and the loop (whose stop() is the stop signal).
struct LoopHandle {
  state::SyncPair pair;
  std::shared_ptr<PairLoop> loop;
};

struct SyncRecord {
  SyncShared shared;
  std::map<std::string, LoopHandle> loops;  // running loops, by pair id
  // The newest loop of each pair id, running or told to stop: its successor waits for its
  // end, so two passes of one pair never overlap.
  std::map<std::string, std::shared_ptr<PairLoop>> latest;
};

using SharedSyncRecord = core::Guarded<SyncRecord>;

}  // namespace varnisk::sync
