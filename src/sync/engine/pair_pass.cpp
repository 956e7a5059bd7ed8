#include "sync/engine/pair_pass.h"

#include <climits>

#include "core/local_time.h"
#include "core/log.h"
#include "state/texts.h"
#include "sync/store/pair_state_file.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/moves.h"
#include "sync/engine/pair_folder_mark.h"
#include "sync/engine/remote_tree.h"
#include "sync/engine/remote_view.h"
#include "sync/engine/sync_pass.h"

namespace varnisk::sync {

// The state file's size limit covers the largest drive folder and local folder a pass accepts.
static_assert(kMaxSnapshotNodes <= kStateNodesCovered && kMaxLocalEntries <= kStatePathsCovered);
// Its texts are bounded by the longest path the remote view gives, and by the longest local one
// (below PATH_MAX, as the scan and `make_folders` take it) in the composed form that keys the record,
// at most three times as long.
static_assert(kMaxRemoteLevels * 256 <= kMaxStatePathBytes);
static_assert(3 * (PATH_MAX - 1) <= kMaxStatePathBytes);

namespace {

// Another copy of the pair's folder (a backup put back, a copy to another disk) may hold older
// bytes than the ones agreed on, and lack what was made since: nothing it lacks is deleted on the
// drive and nothing it holds is sent over another version there. Without the agreed items the
// pass merges: equal files are taken as they are, different ones become conflict copies, what
// only one side holds goes to the other.
void merge_instead_of_sync(PairState& state) {
  core::log_warn("varnisk::sync",
                 "eşitleme klasörü başka bir kopya (yedekten geri yüklenmiş ya da taşınmış): sürücüyle birleştiriliyor");
  state.entries = BaseEntries();
  state.pending_deletes.clear();
  state.pending_local_deletes.clear();
  state.hold_deletions = false;
}

}  // namespace

PairPassResult run_pair_pass(const std::filesystem::path& state_file, PassServices services, const PairInputs& pair) {
  PairPassResult result;
  LoadedPairState loaded = load_pair_state(state_file, PairStateOwner{pair.pair_id, pair.root_id});
  result.state_refused = std::move(loaded.refused);
  PairState& state = loaded.state;
  // The moves an earlier pass kept in the journal and did not live to save whole.
  for (const MoveRecord& move : loaded.moves)
    if (!apply_move(state, move)) break;
  if (services.phase_done) services.phase_done("load");
  // A folder that is not the one the state describes gets nothing done to it, and the state stays.
  const std::filesystem::path folder_record = folder_record_path(state_file);
  auto confirmed = confirm_pair_folder(services.fs, pair.pair_id, state.entries, folder_record);
  if (!confirmed) {
    result.outcome = fail(confirmed.error());
    result.base_size = state.entries.size();
    result.pending_deletes = state.pending_deletes.size() + state.pending_local_deletes.size();
    return result;
  }
  if (confirmed->other_copy) merge_instead_of_sync(state);
  MoveKeeper keeper(state_file, loaded.moves.empty() ? loaded.digest : std::string(), services.state_write_check);
  // The file is the one the keeper last sealed, or the one loaded: digests tell whether the pass
  // changed anything, the record's own while the file is still the one loaded.
  const auto save = [&] {
    const bool as_loaded = !keeper.sealed().empty() && keeper.sealed() == loaded.digest;
    return save_pair_state(state_file, state, services.state_write_check, keeper.sealed(),
                           as_loaded ? std::string_view(loaded.record) : std::string_view())
        .ok();
  };
  services.moves = &keeper;
  result.outcome = run_sync_pass(services, pair, state);
  result.base_size = state.entries.size();
  result.pending_deletes = state.pending_deletes.size() + state.pending_local_deletes.size();
  // A stopped pass keeps what it did as far as it got, as one the server failed does.
  const bool keep = result.outcome.ok() || result.outcome.error().kind == SyncError::Kind::Hub ||
                    result.outcome.error().kind == SyncError::Kind::Stopped;
  if (keep) result.saved = save();
  // Once the state no longer trusts what the old copy agreed on, this copy is the pair's folder.
  if (confirmed->other_copy && result.saved) record_pair_folder(services.fs, folder_record);
  if (services.phase_done) services.phase_done("save");
  return result;
}

PairInputs pair_inputs_for(const state::SyncPair& pair, const state::Managed& policy, std::string device_name,
                           std::uint8_t language, MassDeleteDecision decision) {
  PairInputs inputs;
  inputs.pair_id = pair.id;
  inputs.root_id = pair.remote_id;
  inputs.drive = pair.drive;
  inputs.ignore = compile_ignore_list(policy.sync_ignore, pair.ignore);
  inputs.device_name = std::move(device_name);
  inputs.conflict_suffix = std::string(state::localized_text(language, "conflict_suffix"));
  inputs.time_zone = core::LocalZone::of_process();
  inputs.decision = decision;
  return inputs;
}

}  // namespace varnisk::sync
