#include "sync/engine/apply_plan.h"

#include <algorithm>
#include <optional>

#include "core/log.h"
#include "sync/engine/conflicts.h"
#include "sync/engine/download.h"
#include "sync/engine/folder_ops.h"
#include "sync/engine/local_trash.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/remote_tree.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"
#include "sync/engine/upload.h"

namespace varnisk::sync {
namespace {

using net::HubError;

constexpr std::string_view kApplyLogTarget = "varnisk::sync";

// Unauthorized, network, 429 and 500 or more end the pass, and so does a disk that takes no
// writes; everything else is the path's.
bool ends_pass(const SyncError& error) {
  if (is_disk_refusal(error)) return true;
  const HubError* hub = hub_error_of(error);
  return hub && (hub->kind == HubError::Kind::Unauthorized || is_outage(*hub));
}

// The server stored the upload as a new node under the conflict name: the local file takes
// that name, and the server's own version comes down to the path.
Result<void, SyncError> take_server_copy(PassContext& pass, std::string_view key, const LocalEntry& local,
                                         const RNode& kept, RNode copy, const std::string& hash) {
  ++pass.outcome.uploaded;
  if (!is_valid_windows_name(copy.name)) return fail(SyncError::from_hub(HubError{HubError::Kind::Invalid, 0, "name"}));
  const std::string target = join_relative(local_parent_on_disk(key, pass.local), copy.name);
  if (auto renamed = pass.fs().rename(pass.local.disk_path(local), target, false); !renamed)
    return fail(sync_error_from_fs(renamed.error()));
  const std::string copy_key = join_relative(path_parent(key), nfc(copy.name));
  record_synced_file(pass.state.entries, pass.fs(), copy_key, copy.id, hash, target, stamp_of(local),
                     pass.stamp_trust());
  pass.local.insert_or_assign(copy_key, pass.local.entry(target, local.size, false, local.mtime, local.identity()));
  if (auto at = pass.local.find(key); at != pass.local.end()) pass.local.erase(at);
  if (auto at = pass.state.entries.find(key); at != pass.state.entries.end()) pass.state.entries.erase(at);
  pass.outcome.conflicts.push_back(copy.name.str());
  pass.remote.place(copy_key, std::move(copy));
  return download_node_content(pass, key, kept, std::nullopt);
}

Result<void, SyncError> upload_over(PassContext& pass, std::string_view key, const LocalEntry& local,
                                    RNode& node, const Base& base) {
  UploadJob job;
  job.name = node.name;
  job.node_id = node.id.str();
  job.if_match = base.sha.str();
  job.conflict_name = conflict_copy_name_on_disk(path_file_name(key), pass.pair.conflict_suffix,
                                                 pass.pair.device_name, pass.services.clock.now(), pass.pair.time_zone);
  auto answer = upload_local_file(pass, key, local, std::move(job));
  if (!answer) {
    const HubError* error = hub_error_of(answer.error());
    if (error && error->kind == HubError::Kind::NotFound) {
      ++pass.outcome.pending;
      return {};
    }
    return fail(answer.error());
  }
  if (!answer->has_value()) return {};
  UploadedContent& done = **answer;
  if (done.node.id != node.id) return take_server_copy(pass, key, local, node, std::move(done.node), done.sha256);
  ++pass.outcome.uploaded;
  record_synced_file(pass.state.entries, pass.fs(), key, node.id, done.sha256, pass.local.disk_path(local), stamp_of(local),
                     pass.stamp_trust());
  node.sha256 = done.sha256;
  return {};
}

// An item edited since the scan stays with its base for the next pass to decide on; what lies
// inside a kept folder is still decided item by item. A folder that stays for what was never
// synced in it loses its own base: the next pass takes it for a new folder.
Result<void, SyncError> trash_local(PassContext& pass, PlanState& plan, std::string_view key, const LocalEntry& local) {
  auto moved = trash_if_unchanged_since_scan(pass, key, local);
  if (!moved) return fail(moved.error());
  switch (moved.value()) {
    case TrashMove::Kept:
      ++pass.outcome.pending;
      return {};
    case TrashMove::Emptied:
      if (auto at = pass.state.entries.find(key); at != pass.state.entries.end()) pass.state.entries.erase(at);
      return {};
    case TrashMove::Moved:
      break;
  }
  forget_base_subtree(pass.state.entries, key);
  plan.trashed.insert(std::string(key));
  return {};
}

Result<void, SyncError> run_decision(PassContext& pass, PlanState& plan, std::string_view key,
                                     const PathDecision& decision) {
  auto local_at = pass.local.find(key);
  auto remote_at = pass.remote.find(key);
  auto base_at = pass.state.entries.find(key);
  const std::optional<LocalEntry> local =
      local_at != pass.local.end() ? std::optional<LocalEntry>(local_at->second) : std::nullopt;
  RNode* node = remote_at != pass.remote.end() ? remote_at->second.node() : nullptr;
  switch (decision.decision) {
    case Decision::Nothing:
      return {};
    case Decision::DropThenPush:
      pass.state.entries.erase(base_at);
      [[fallthrough]];
    case Decision::Push:
      return create_remote_item(pass, key, *local);
    case Decision::Trash:
      return trash_local(pass, plan, key, *local);
    case Decision::AdoptFile:
      record_synced_file(pass.state.entries, pass.fs(), key, node->id, decision.hash, pass.local.disk_path(*local), stamp_of(*local),
                         pass.stamp_trust());
      return {};
    case Decision::AdoptFolder:
      pass.state.entries.insert_or_assign(std::string(key), Base{node->id, true, {}, 0, 0, local->identity()});
      return {};
    case Decision::Conflict:
      return apply_conflict_resolution(pass, key, *local, *node, pass.read_only);
    case Decision::UploadOver: {
      const Base base = base_at->second;
      return upload_over(pass, key, *local, *node, base);
    }
    case Decision::Download:
      return download_node_content(pass, key, *node, local);
    case Decision::RefreshBase: {
      const Base base = base_at->second;
      record_synced_file(pass.state.entries, pass.fs(), key, base.id, base.sha, pass.local.disk_path(*local), stamp_of(*local),
                         pass.stamp_trust());
      return {};
    }
    case Decision::KeepIdentity:
      base_at->second.set_identity(local->identity());
      return {};
    case Decision::DropBase:
      pass.state.entries.erase(base_at);
      return {};
    case Decision::PlanDelete:
      plan.deletions.emplace_back(std::string(key), node->id.str());
      plan.planned_or_held.insert(std::string(key));
      return {};
    case Decision::Hold:
      ++pass.outcome.pending;
      plan.planned_or_held.insert(std::string(key));
      return {};
  }
  return {};
}

// Looks at the drive again before each deletion goes, once the deletion before was answered:
// a drive user's change made since the last look (during the deletion before, however long the
// drive took over it) must not go to the trash with a deletion decided before it. Nothing is
// deleted blind: when a look cannot be made, every deletion still to go waits (a server outage
// ends the pass).
class LookBeforeDeleting {
 public:
  LookBeforeDeleting(PassContext& pass, const PlanState& plan)
      : recheck_(pass.drive(), RemoteSource{pass.pair.root_id, pass.pair.drive}, pass.state, queued_ids(plan)) {}

  // Whether the node may go now (false: it waits for the next pass).
  Result<bool, SyncError> may_delete(const NodeId& id) {
    if (auto looked = look_before(id); !looked) return fail(looked.error());
    return !given_up_ && !recheck_.hold_all() && !recheck_.changed(id);
  }
  bool changed(const NodeId& id) const { return recheck_.changed(id); }

 private:
  static std::unordered_set<NodeId> queued_ids(const PlanState& plan) {
    std::unordered_set<NodeId> queued;
    for (const auto& [path, id] : plan.deletions) queued.insert(NodeId(id));
    return queued;
  }

  Result<void, SyncError> look_before(const NodeId& id) {
    if (given_up_ || recheck_.hold_all()) return {};
    auto looked = recheck_.look_before(id);
    if (!looked) {
      if (is_outage(looked.error())) return fail(SyncError::from_hub(looked.error()));
      core::log_warn(kApplyLogTarget,
                     "sürücü silmeden önce okunamadı: " + net::format_hub_error(looked.error()) + "; silmeler bekletildi");
      given_up_ = true;
      return {};
    }
    if (recheck_.hold_all())
      core::log_warn(kApplyLogTarget, "sürücü silmeden önce okunamadı: liste sınırı aştı; silmeler bekletildi");
    return {};
  }

  DriveRecheck recheck_;
  bool given_up_ = false;
};

// A deletion held back keeps its base: the next pass decides on the path afresh.
void hold_back(PassContext& pass, const std::string& path, bool changed) {
  ++pass.outcome.held_back;
  ++pass.outcome.pending;
  if (changed) core::log_info(kApplyLogTarget, "tarama sonrası sürücüde değişti, silinmedi: " + path);
}

}  // namespace

bool PlanState::inside_earlier_work(std::string_view path) const {
  return has_ancestor_in(trashed, path) || has_ancestor_in(planned_or_held, path);
}

Result<void, SyncError> carry_out_decision(PassContext& pass, PlanState& plan, std::string_view key,
                                           const PathDecision& decision) {
  if (auto go_on = pass.check_stop(); !go_on) return go_on;
  auto done = run_decision(pass, plan, key, decision);
  if (done) return {};
  const std::string text = sync_error_text(done.error());
  if (ends_pass(done.error())) {
    pass.warn_failed_path(key, "eşitlenemedi, tur bitti: " + std::string(key) + ": " + text);
    return done;
  }
  pass.record_error(key, text);
  return {};
}

Result<void, SyncError> delete_planned_on_server(PassContext& pass, PlanState& plan) {
  if (plan.deletions.empty()) return {};
  if (auto go_on = pass.check_stop(); !go_on) return go_on;
  std::sort(plan.deletions.begin(), plan.deletions.end());
  LookBeforeDeleting look(pass, plan);
  std::unordered_set<std::string> deleted;
  for (const auto& [path, id] : plan.deletions) {
    if (auto go_on = pass.check_stop(); !go_on) return go_on;
    if (has_ancestor_in(deleted, path)) {
      if (auto at = pass.state.entries.find(path); at != pass.state.entries.end()) pass.state.entries.erase(at);
      continue;
    }
    auto may = look.may_delete(NodeId(id));
    if (!may) return fail(may.error());
    if (!may.value()) {
      hold_back(pass, path, look.changed(NodeId(id)));
      continue;
    }
    Result<void, HubError> result;
    if (auto valid = validate_node_id(id); !valid) {
      result = fail(valid.error());
    } else {
      auto answer = drive_call(pass.drive(), drive_request("DELETE", "/api/v1/drive/nodes/" + id));
      if (!answer) result = fail(answer.error());
    }
    if (result || result.error().kind == HubError::Kind::NotFound) {
      ++pass.outcome.remote_deletes;
      forget_base_subtree(pass.state.entries, path);
      deleted.insert(path);
      continue;
    }
    if (is_outage(result.error())) return fail(SyncError::from_hub(result.error()));
    pass.record_error(path, net::format_hub_error(result.error()));
  }
  return {};
}

}  // namespace varnisk::sync
