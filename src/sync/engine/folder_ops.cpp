/*
 * Brings local-only items to the drive and changes the names and parents of drive nodes.
 * create_remote_item finds the drive parent and hands over to push_folder or push_file; the latter
 * goes through upload_local_file, which hashes, sends and sorts the outcomes. These steps share
 * the state in PassContext: a base entry is written only after the drive has accepted the item.
 * Outcomes left to a later pass return success and count as pending.
 */
#include "sync/engine/folder_ops.h"

#include "core/json.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

using net::HubError;

// Both the status and the text must fit: another 422 stays an ordinary error and leaves no blocked
// mark.
bool is_blocked_answer(const HubError& error) {
  return error.kind == HubError::Kind::Http && error.status == 422 && error.text.find("/blocked") != std::string::npos;
}

Result<void, SyncError> push_folder(PassContext& pass, std::string_view key, const LocalEntry& local,
                                    const std::string& parent, const std::string& name) {
  auto created = create_remote_folder(pass.drive(), parent, name);
  if (!created) {
    if (created.error().kind == HubError::Kind::Conflict) {
      ++pass.outcome.pending;
      return {};
    }
    return fail(SyncError::from_hub(created.error()));
  }
  RNode node = rnode_from_resp(*created, {});
  // The base copies node.id before the node is moved into the remote view; the other order would
  // read a moved-from node.
  pass.state.entries.insert_or_assign(std::string(key), Base{node.id, true, {}, 0, 0, local.identity()});
  pass.remote.place(key, std::move(node));
  ++pass.outcome.uploaded;
  return {};
}

Result<void, SyncError> push_file(PassContext& pass, std::string_view key, const LocalEntry& local,
                                  const std::string& parent, const std::string& name) {
  // A refused file is skipped while its size and mtime both equal the mark's, without hashing it
  // or counting it as pending. A change in either, such as 10 bytes growing to 11, lets it be
  // offered again.
  if (auto blocked = pass.state.blocked.find(key); blocked != pass.state.blocked.end()) {
    if (blocked->second.size == local.size && blocked->second.mtime == static_cast<std::int64_t>(local.mtime))
      return {};
  }
  UploadJob job;
  job.name = name;
  job.parent_id = parent;
  auto uploaded = upload_local_file(pass, key, local, std::move(job));
  if (!uploaded) {
    const HubError* error = hub_error_of(uploaded.error());
    if (error && error->kind == HubError::Kind::Conflict) {
      ++pass.outcome.pending;
      return {};
    }
    return fail(uploaded.error());
  }
  // No content means upload_local_file has already counted or marked the outcome, so nothing is
  // added here.
  if (!uploaded->has_value()) return {};
  // A mark still present here carries an earlier stamp, since an equal one returned above; the
  // accepted upload makes it obsolete.
  if (auto blocked = pass.state.blocked.find(key); blocked != pass.state.blocked.end()) pass.state.blocked.erase(blocked);
  UploadedContent& done = **uploaded;
  record_synced_file(pass.state.entries, pass.fs(), key, done.node.id, done.sha256, pass.local.disk_path(local), stamp_of(local),
                     pass.stamp_trust());
  pass.remote.place(key, std::move(done.node));
  ++pass.outcome.uploaded;
  return {};
}

// The drive holds other bytes than the ones sent. Nothing is recorded as agreed: the base
// keeps what it had, and the tree takes the drive's digest, so the next pass finds both
// sides changed and makes a conflict that keeps the local file, instead of bringing the
// drive's bytes down over it.
void keep_drive_version(PassContext& pass, RNode node) {
  ++pass.outcome.pending;
  // A node already in the tree gets only the new digest; its other fields stay as the tree had
  // them.
  if (auto at = pass.state.tree.find(node.id); at != pass.state.tree.end()) at->second.sha256 = node.sha256;
  else pass.state.tree.insert_or_assign(std::move(node));
}

}  // namespace

Result<std::optional<UploadedContent>, SyncError> upload_local_file(PassContext& pass, std::string_view key,
                                                                    const LocalEntry& local, UploadJob job) {
  // The scan's stamp was taken before any hashing in this pass: what the base may pair
  // with this hash, and what a resume record is made for.
  auto hash = local_file_sha256(pass.fs(), pass.local.disk_path(local), pass.hashes);
  if (!hash) return fail(hash.error());
  const UploadContent content{local.size, static_cast<std::int64_t>(local.mtime), hash.value()};
  job.local_path = pass.local.disk_path(local);
  job.sha256 = hash.value();
  job.size = local.size;
  job.mtime = local.mtime;
  ResumeSlot slot;
  fill_resume_slot(pass.state, key, content, slot);
  auto uploaded =
      upload_file(UploadServices{pass.drive(), pass.fs(), pass.services.up, pass.services.pacer, pass.transfer_bounds(0)},
                  job, slot);
  // The slot takes resume data into the upload and brings it out again. It is written back before
  // the outcomes are told apart, so each return below leaves the record updated.
  record_upload_resume(pass.state, key, content, slot);
  // A finished upload counts only if the drive reports the digest computed here. Testing this
  // before the success return keeps a mismatch from reaching push_file as a synced file.
  if (uploaded && uploaded->sha256 != hash.value()) {
    keep_drive_version(pass, std::move(uploaded.value()));
    return std::optional<UploadedContent>();
  }
  if (uploaded) return std::optional<UploadedContent>(UploadedContent{std::move(uploaded.value()), hash.value()});
  if (is_blocked_answer(uploaded.error())) {
    pass.state.blocked.insert_or_assign(std::string(key), BlockedMark{local.size, static_cast<std::int64_t>(local.mtime)});
    return std::optional<UploadedContent>();
  }
  if (is_content_changed(uploaded.error())) {
    ++pass.outcome.pending;  // the node stays as it was; a later pass sends the new content
    return std::optional<UploadedContent>();
  }
  // A Conflict answer also leaves this way, and push_file turns it into a pending item.
  return fail(SyncError::from_hub(uploaded.error()));
}

Result<NodeResp, HubError> create_remote_folder(DriveTransport& drive, std::string_view parent_id,
                                                std::string_view name) {
  if (auto id = validate_node_id(parent_id); !id) return fail(id.error());
  auto request = drive_request("POST", "/api/v1/drive/folders");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(core::Json{{"parent_id", std::string(parent_id)}, {"name", std::string(name)}});
  auto answer = drive_call(drive, request);
  if (!answer) return fail(answer.error());
  auto resp = decode_node_resp(answer->body);
  // A good status with a body that cannot be decoded becomes Invalid with status 0, so it is not
  // taken for an HTTP refusal.
  if (!resp) return fail(HubError{HubError::Kind::Invalid, 0, resp.error()});
  return std::move(resp.value());
}

Result<RNode, HubError> update_remote_node(DriveTransport& drive, std::string_view node_id,
                                          const std::optional<std::string>& new_parent,
                                          const std::optional<std::string>& new_name) {
  // The ids are checked before anything is sent; node_id also becomes part of the request path.
  if (auto id = validate_node_id(node_id); !id) return fail(id.error());
  if (new_parent)
    if (auto id = validate_node_id(*new_parent); !id) return fail(id.error());
  core::Json body = core::Json::object();
  if (new_name) body["name"] = *new_name;
  if (new_parent) body["parent_id"] = *new_parent;
  auto request = drive_request("PATCH", "/api/v1/drive/nodes/" + std::string(node_id));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(body);
  auto answer = drive_call(drive, request);
  if (!answer) return fail(answer.error());
  auto resp = decode_node_resp(answer->body);
  if (!resp) return fail(HubError{HubError::Kind::Invalid, 0, resp.error()});
  return rnode_from_resp(*resp, {});
}

Result<void, SyncError> create_remote_item(PassContext& pass, std::string_view key, const LocalEntry& local) {
  // push_folder places each new folder in pass.remote, which is consulted here, so pushing a
  // folder before its items lets them find their parent in the same pass.
  const std::string parent = remote_parent_id(pass.remote, key, pass.pair.root_id);
  if (parent.empty()) {
    ++pass.outcome.pending;
    return {};
  }
  // The name comes from the disk path, not from the key, so the drive gets the spelling used on
  // disk.
  const std::string name(path_file_name(pass.local.disk_path(local)));
  if (local.dir) return push_folder(pass, key, local, parent, name);
  return push_file(pass, key, local, parent, name);
}

}  // namespace varnisk::sync
