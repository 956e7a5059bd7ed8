#include "sync/engine/comparison.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "sync/containers/key_cursor.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

constexpr std::size_t kMaxPendingDeletes = 1000;

// A file of the size and time agreed on.
bool stamp_as_base(const LocalEntry& local, const Base& base) {
  return !base.dir && !local.dir && base.mtime >= 0 && local.size == base.size &&
         local.mtime == static_cast<std::uint64_t>(base.mtime);
}

// A file the size and time agreed on vouch for: unchanged without a look at its content.
bool same_as_base(const LocalEntry& local, const Base& base) { return !base.recheck && stamp_as_base(local, base); }

// The local file is older than the one agreed on: put back from an earlier copy, not edited.
bool went_back(const LocalEntry& local, const Base& base) {
  return !local.dir && !base.dir && base.mtime > 0 && local.mtime < static_cast<std::uint64_t>(base.mtime);
}

// The local item is another base item's own, moved or renamed over this path (two files swapped by
// renames, a file moved over another): what the user did with the items, not this one put back.
bool is_another_agreed_item(PassContext& pass, const LocalEntry& local, const Base& base) {
  if (!local.identity().known() || local.identity() == base.identity()) return false;
  if (!pass.agreed_identities) {
    pass.agreed_identities.emplace();
    for (const auto& [path, agreed] : pass.state.entries)
      if (agreed.identity().known()) pass.agreed_identities->insert(agreed.identity());
  }
  return pass.agreed_identities->contains(local.identity());
}

// An older file than the one agreed on here, that is no other agreed item: put back from a backup.
bool put_back_here(PassContext& pass, const LocalEntry& local, const Base& base) {
  return went_back(local, base) && !is_another_agreed_item(pass, local, base);
}

// The local item, unchanged, has another identity than recorded: none was recorded (a state from
// before), or the item was replaced by an equal one.
bool identity_moved_on(const LocalEntry& local, const Base& base) {
  return local.identity().known() && local.identity() != base.identity();
}

bool remote_changed(const RNode& node, const Base& base) {
  if (node.id != base.id) return true;
  if (node.is_folder() != base.dir) return true;
  return !node.is_folder() && node.sha256 != base.sha;
}

// Something strictly inside the remote folder is new, another node, or other content; or
// the folder holds items the ignore list hides, which deleting it would take along.
bool remote_folder_has_changes(const PassContext& pass, std::string_view key, const RemoteEntry& entry) {
  const RNode& node = *entry.node();
  if (!node.is_folder()) return false;
  if (entry.holds_hidden()) return true;
  for (auto it = pass.remote.lower_bound(key); it != pass.remote.end(); ++it) {
    const std::string at_key = it->first.str();
    if (!at_key.starts_with(key)) break;
    if (!path_is_under(at_key, key)) continue;
    auto base = pass.state.entries.find(it->first);
    if (base == pass.state.entries.end()) return true;
    const RNode& inner = *it->second.node();
    if (inner.id != base->second.id) return true;
    if (!inner.is_folder() && inner.sha256 != base->second.sha) return true;
  }
  return false;
}

// The held paths the user answered "delete" to, as the last pass that held them listed them.
ApprovedDeletions approved_deletions(const PairState& state) {
  ApprovedDeletions approved;
  approved.remote.insert(state.pending_deletes.begin(), state.pending_deletes.end());
  approved.local.insert(state.pending_local_deletes.begin(), state.pending_local_deletes.end());
  return approved;
}

// The path is one the user let go (itself or a folder above it), on the drive or locally.
bool is_approved(const PassContext& pass, std::string_view path, bool on_drive) {
  return pass.approved && has_ancestor_in(on_drive ? pass.approved->remote : pass.approved->local, path);
}

// A deletion the pass would make waits: in the pass that carries out the user's answer, when
// it was not among those shown; in any other, while deletions are held.
bool waits_for_the_user(const PassContext& pass, std::string_view path, bool on_drive) {
  if (pass.approved) return !is_approved(pass, path, on_drive);
  return pass.outcome.waiting;
}

struct HeldCounts {
  std::size_t local = 0;              // local items the drive deleted, still as synced, not let go
  std::size_t approved_on_drive = 0;  // of the deletions on the drive the moves counted, those let go
  std::vector<std::string> older;     // synced files on both sides, older here than agreed
};

// The guard's count of trash moves: base paths the drive no longer holds while the local item is
// still as synced (a file of the base's size and time, a folder), outside the paths left alone
// and those the user let go. Of the drive's deletions it counts those let go.
HeldCounts count_local_deletions(PassContext& pass, const LeftAlone& left_alone) {
  HeldCounts counts;
  KeyCursor local(pass.local);
  KeyCursor remote(pass.remote);
  for (const auto& [path, base] : pass.state.entries) {
    const LocalEntry* here = local.at(path);
    const RemoteEntry* there = remote.at(path);
    if (here && !there) {
      if ((here->dir ? base.dir : stamp_as_base(*here, base)) && !left_alone(path.str()) &&
          !is_approved(pass, path.str(), false))
        ++counts.local;
    } else if (!here && there && pass.approved && there->node()->id == base.id &&
               (base.dir || there->node()->sha256 == base.sha) && !left_alone(path.str()) &&
               is_approved(pass, path.str(), true)) {
      ++counts.approved_on_drive;
    } else if (here && there && put_back_here(pass, *here, base) && !left_alone(path.str())) {
      counts.older.push_back(path.str());
    }
  }
  return counts;
}

// Some of the files older here than agreed hold other bytes: the folder was put back as it was
// earlier (a backup restored in place), and what it lacks was not deleted by its user. A file
// that cannot be read proves nothing.
bool put_back_from_earlier(PassContext& pass, const std::vector<std::string>& older) {
  for (const std::string& path : older) {
    const auto local = pass.local.find(path);
    const auto base = pass.state.entries.find(path);
    auto hash = local_file_sha256(pass.fs(), pass.local.disk_path(local->second), pass.hashes);
    if (hash && hash.value() != base->second.sha) return true;
  }
  return false;
}

// The local item goes into the trash, unless the user refused the deletions (a writable pair
// then pushes it back, a read-only one keeps it here only) or it waits for the user.
PathDecision trash_unless_held(const PassContext& pass, std::string_view key, bool refused) {
  if (refused) return PathDecision{pass.read_only ? Decision::DropBase : Decision::DropThenPush, {}};
  return PathDecision{waits_for_the_user(pass, key, false) ? Decision::Hold : Decision::Trash, {}};
}

// A folder new to the pair that holds nothing the pair takes, only what it never syncs (an
// ignored name, a link): a folder the drive deleted stays here for such items, and pushing it
// would bring it back, empty, for everyone. It stays here only, until it holds a file or an empty
// folder (the user's own new folder, which goes up as it is).
Result<bool, SyncError> holds_only_unsynced_items(PassContext& pass, std::string_view key, const LocalEntry& folder) {
  const std::string prefix = std::string(key) + "/";
  std::vector<std::pair<std::string, std::string>> folders{{std::string(key), pass.local.disk_path(folder)}};
  std::unordered_set<std::string> with_items;
  for (auto it = pass.local.lower_bound(prefix); it != pass.local.end(); ++it) {
    std::string at = it->first.str();
    if (!at.starts_with(prefix)) break;
    if (!it->second.dir) return false;
    with_items.emplace(path_parent(at));
    folders.emplace_back(std::move(at), pass.local.disk_path(it->second));
  }
  for (const auto& [at, disk] : folders) {
    if (with_items.contains(at)) continue;
    auto items = pass.fs().list(disk);
    if (!items) {
      if (items.error().not_found()) return false;
      return fail(sync_error_from_fs(items.error()));
    }
    if (items->empty()) return false;
  }
  return true;
}

Result<PathDecision, SyncError> decide_local_only(PassContext& pass, std::string_view key, const LocalEntry& local,
                                                  const Base* base, bool refused) {
  if (pass.read_only) return base ? trash_unless_held(pass, key, refused) : PathDecision{Decision::Nothing, {}};
  if (!base) {
    if (!local.dir) return PathDecision{Decision::Push, {}};
    auto kept_here = holds_only_unsynced_items(pass, key, local);
    if (!kept_here) return fail(kept_here.error());
    return PathDecision{kept_here.value() ? Decision::Nothing : Decision::Push, {}};
  }
  auto changed = is_local_entry_changed(pass.fs(), pass.local, local, *base, pass.hashes);
  if (!changed) return fail(changed.error());
  if (changed.value()) return PathDecision{Decision::DropThenPush, {}};
  if (local.dir) {
    auto inside = folder_has_local_changes(key, pass.local, pass.state.entries, pass.fs(), pass.hashes);
    if (!inside) return fail(inside.error());
    if (inside.value()) return PathDecision{Decision::DropThenPush, {}};
  }
  return trash_unless_held(pass, key, refused);
}

Result<PathDecision, SyncError> decide_both_new(PassContext& pass, const LocalEntry& local, const RNode& node) {
  if (local.dir && node.is_folder()) return PathDecision{Decision::AdoptFolder, {}};
  if (local.dir || node.is_folder()) return PathDecision{Decision::Conflict, {}};
  auto hash = local_file_sha256(pass.fs(), pass.local.disk_path(local), pass.hashes);
  if (!hash) return fail(hash.error());
  if (hash.value() == node.sha256) return PathDecision{Decision::AdoptFile, hash.value()};
  return PathDecision{Decision::Conflict, {}};
}

Result<PathDecision, SyncError> decide_all_present(PassContext& pass, std::string_view key, const LocalEntry& local,
                                                   const RNode& node, const Base& base) {
  auto changed = is_local_entry_changed(pass.fs(), pass.local, local, base, pass.hashes);
  if (!changed) return fail(changed.error());
  const bool r_changed = remote_changed(node, base);
  if (changed.value() && !r_changed) {
    if (pass.read_only) return PathDecision{Decision::Nothing, {}};
    if (local.dir || node.is_folder()) return PathDecision{Decision::Conflict, {}};
    // Older bytes put back (a backup restored) never replace what the drive holds: both stay.
    if (put_back_here(pass, local, base)) return PathDecision{Decision::Conflict, {}};
    return PathDecision{Decision::UploadOver, {}};
  }
  if (changed.value()) {
    if (!local.dir && !node.is_folder()) {
      auto hash = local_file_sha256(pass.fs(), pass.local.disk_path(local), pass.hashes);
      if (!hash) return fail(hash.error());
      if (hash.value() == node.sha256) return PathDecision{Decision::AdoptFile, hash.value()};
    }
    return PathDecision{Decision::Conflict, {}};
  }
  if (r_changed && local.dir && !node.is_folder()) {
    // The drive made the folder a file. What changed inside it locally is not the drive's to
    // drop: the folder moves aside as a conflict copy and keeps it.
    auto inside = folder_has_local_changes(key, pass.local, pass.state.entries, pass.fs(), pass.hashes);
    if (!inside) return fail(inside.error());
    if (inside.value()) return PathDecision{Decision::Conflict, {}};
  }
  if (r_changed) return PathDecision{Decision::Download, {}};
  // Its content was compared: the record is taken again, and trusted once its time is old enough.
  if (!local.dir && !same_as_base(local, base)) return PathDecision{Decision::RefreshBase, {}};
  if (identity_moved_on(local, base)) return PathDecision{Decision::KeepIdentity, {}};
  return PathDecision{Decision::Nothing, {}};
}

}  // namespace

bool run_mass_delete_guard(PassContext& pass, const LeftAlone& left_alone, std::size_t deletions) {
  const std::size_t quarter = pass.state.entries.size() / 4;
  const std::size_t threshold = quarter >= 51 ? quarter : 50;
  if (pass.pair.decision == MassDeleteDecision::Apply) pass.approved = approved_deletions(pass.state);
  // Deletions held however few are the user's to let go or keep; the answer ends the hold.
  const bool held_for_answer = pass.state.hold_deletions;
  if (pass.pair.decision != MassDeleteDecision::None) pass.state.hold_deletions = false;
  if (held_for_answer && pass.pair.decision == MassDeleteDecision::Refuse) return true;
  const HeldCounts counts = count_local_deletions(pass, left_alone);
  const std::size_t let_go = std::min(deletions, counts.approved_on_drive);
  const std::size_t on_drive = pass.read_only ? 0 : deletions - let_go;
  const bool hold_any = on_drive > 0 && (pass.state.hold_deletions || put_back_from_earlier(pass, counts.older));
  if (!hold_any && on_drive <= threshold && counts.local <= threshold) {
    pass.state.pending_deletes.clear();
    pass.state.pending_local_deletes.clear();
    pass.state.hold_deletions = false;
    return false;
  }
  if (pass.pair.decision == MassDeleteDecision::Refuse) return true;
  if (hold_any && !pass.state.hold_deletions) {
    pass.state.hold_deletions = true;
    core::log_warn("varnisk::sync", "klasör eski bir kopyadan geri yüklenmiş görünüyor: silmeler onay bekliyor");
  }
  pass.outcome.waiting = true;
  const auto skip = [&](bool on_drive_side) {
    return [&, on_drive_side](std::string_view path) { return left_alone(path) || is_approved(pass, path, on_drive_side); };
  };
  pass.state.pending_deletes.clear();
  if (!pass.read_only)
    pass.state.pending_deletes =
        collect_missing_local(pass.state.entries, pass.local, pass.remote, kMaxPendingDeletes, skip(true));
  pass.state.pending_local_deletes = collect_missing_remote(pass.state.entries, pass.local, pass.remote,
                                                            kMaxPendingDeletes - pass.state.pending_deletes.size(),
                                                            skip(false));
  return false;
}

bool keep_identity(const PathDecision& decision, const LocalEntry* local, Base* base) {
  if (decision.decision != Decision::KeepIdentity) return false;
  base->set_identity(local->identity());
  return true;
}

Result<PathDecision, SyncError> decide_path(PassContext& pass, std::string_view key, const LocalEntry* local,
                                            const RemoteEntry* remote, const Base* base, bool refused) {
  const RNode* node = remote ? remote->node() : nullptr;
  if (local && !local->dir && !(base && same_as_base(*local, *base))) {
    // Written in the last two seconds: the writer may not be done; a later pass takes it.
    if (local->mtime <= pass.start_ns && pass.start_ns - local->mtime < 2000000000) {
      ++pass.outcome.pending;
      return PathDecision{};
    }
  }
  if (remote && !remote->valid_names()) return PathDecision{};
  if (local && !node) return decide_local_only(pass, key, *local, base, refused);
  if (local && node && !base) return decide_both_new(pass, *local, *node);
  if (local && node && base) return decide_all_present(pass, key, *local, *node, *base);
  if (!local && !node) return PathDecision{base ? Decision::DropBase : Decision::Nothing, {}};
  // Only on the drive now.
  if (!base || remote_changed(*node, *base)) return PathDecision{Decision::Download, {}};
  if (!pass.read_only && !refused && !remote_folder_has_changes(pass, key, *remote))
    return PathDecision{waits_for_the_user(pass, key, true) ? Decision::Hold : Decision::PlanDelete, {}};
  return PathDecision{Decision::Download, {}};
}

}  // namespace varnisk::sync
