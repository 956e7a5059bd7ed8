#pragma once
// One pass of a pair as its loop runs it: the pair state is read from its file, the pass
// runs on it, and the state is saved again when the pass ended normally, on a server
// failure or because it was stopped (not after local-missing, remote-missing, too-many or
// io, whose state would describe a folder or a listing the pass could not see). Each move the
// pass carries out, which both sides then hold already, is kept in the state's journal of
// moves (on disk before the pass goes on past its moves); the journal is folded in when the
// state loads, and a move that cannot be kept ends the pass.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "state/policy.h"
#include "state/settings.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

struct PairPassResult {
  Result<PassOutcome, SyncError> outcome = fail(SyncError::io_error("not run"));
  std::size_t base_size = 0;        // entries in the state after the pass
  std::size_t pending_deletes = 0;  // held deletions after the pass, on the drive and local
  bool saved = false;
  // The state file was there but not used (the pass started fresh): why, as logged.
  std::string state_refused;
};

PairPassResult run_pair_pass(const std::filesystem::path& state_file, PassServices services, const PairInputs& pair);

// The pass inputs of a configured pair: its ignore list compiled from the defaults, the
// policy's lines and its own, the localized conflict suffix and the process's local time (as
// the C library keeps it: TZ first, then the system's zone).
PairInputs pair_inputs_for(const state::SyncPair& pair, const state::Managed& policy, std::string device_name,
                           std::uint8_t language, MassDeleteDecision decision);

}  // namespace varnisk::sync
