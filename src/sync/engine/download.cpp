#include "sync/engine/download.h"

#include <unistd.h>

#include <cerrno>

#include "sync/engine/content_hash.h"
#include "sync/engine/conflicts.h"
#include "sync/engine/local_trash.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

using net::HubError;

constexpr std::string_view kDigestMismatch = "indirilen içerik özeti tutmadı";
constexpr std::string_view kSizeMismatch = "indirilen içerik boyutu tutmadı";

SyncError invalid(std::string text) { return SyncError::from_hub(HubError{HubError::Kind::Invalid, 0, std::move(text)}); }

// The temporary file could not be made or written: a disk that takes no writes ends the
// pass, a full one holds back this node (its partial file removed, so what fits still comes
// down); they keep their error number. Any other failure is this node's.
SyncError write_failure(const FsError& error) {
  return is_disk_refusal(error.code) || is_disk_full(error.code) ? sync_error_from_fs(error) : invalid(error.text);
}

Result<void, SyncError> download_folder(PassContext& pass, std::string_view key, const RNode& node,
                                        const std::optional<LocalEntry>& local) {
  std::string target = join_relative(local_parent_on_disk(key, pass.local), node.name);
  if (local && !local->dir) {
    auto trashed = trash_if_unchanged_since_scan(pass, key, *local);
    if (!trashed) return fail(trashed.error());
    if (trashed.value() != TrashMove::Moved) {
      // The folder's items cannot come down while the edited file is in their way.
      pass.left_for_later.insert(std::string(key));
      ++pass.outcome.pending;
      return {};
    }
  } else if (local && local->dir) {
    target = pass.local.disk_path(*local);  // the folder is there already, spelt as on disk
  }
  if (auto made = pass.fs().make_folders(target); !made) return fail(sync_error_from_fs(made.error()));
  // A folder made here is known by its identity from the next scan on.
  const ItemIdentity identity = local && local->dir ? local->identity() : ItemIdentity{};
  pass.state.entries.insert_or_assign(std::string(key), Base{node.id, true, {}, 0, 0, identity});
  pass.local.insert_or_assign(std::string(key), pass.local.entry(target, 0, true, 0, identity));
  ++pass.outcome.downloaded;
  return {};
}

struct Fetched {
  std::string digest;
  FileStamp written;
};

// Streams the node's content into `temp`, never more than the node's size: an announced length
// that differs stops it before anything is written, a longer body as soon as it passes the size.
// On failure the temporary file is removed.
Result<Fetched, SyncError> fetch_content(PassContext& pass, const RNode& node, const std::string& temp) {
  auto fd = pass.fs().open_write(temp);
  if (!fd) return fail(write_failure(fd.error()));
  Sha256 digest;
  std::optional<FsError> write_error;
  const std::uint64_t size = node.size > 0 ? static_cast<std::uint64_t>(node.size) : 0;
  std::uint64_t received = 0;
  bool wrong_size = false;
  auto request = drive_request("GET", "/api/v1/drive/nodes/" + node.id.str() + "/content");
  request.transfer = pass.transfer_bounds(size);
  request.on_length = [&](std::optional<std::uint64_t> length) {
    wrong_size = length && *length != size;
    return !wrong_size;
  };
  request.on_body = [&](std::string_view chunk) {
    received += chunk.size();
    if (received > size) {
      wrong_size = true;
      return false;
    }
    pass.services.pacer.wait(rate_limit_wait(pass.services.down, chunk.size()));
    digest.update(chunk);
    auto written = pass.fs().write_all(fd->get(), chunk);
    if (!written) write_error = std::move(written.error());
    return written.ok();
  };
  auto answer = drive_call(pass.drive(), request);
  auto discard = [&](SyncError error) -> Result<Fetched, SyncError> {
    fd->reset();
    (void)pass.fs().remove_tree(temp);
    return fail(std::move(error));
  };
  if (write_error) return discard(write_failure(*write_error));
  if (wrong_size || (answer && received != size))
    return discard(SyncError::from_hub(net::hub_network_error(std::string(kSizeMismatch))));
  if (!answer) return discard(SyncError::from_hub(answer.error()));
  if (auto synced = pass.fs().sync_file(fd->get()); !synced) return discard(write_failure(synced.error()));
  if (::close(fd->release()) != 0) return discard(write_failure(fs_error(errno)));
  Fetched fetched{digest.finish_hex(), {}};
  auto written = pass.fs().stat(temp);
  if (!written) return discard(invalid(written.error().text));
  fetched.written = {written->size, written->mtime};
  if (!node.sha256.empty() && node.sha256 != fetched.digest) {
    pass.stale_nodes.push_back(node.id);
    return discard(SyncError::from_hub(net::hub_network_error(std::string(kDigestMismatch))));
  }
  return fetched;
}

// Where the file goes, and whether an item there may be replaced: only the file the scan
// saw, still as it was. None: the local item changed during the transfer (a folder's items
// are then still decided one by one).
struct Placement {
  std::string target;
  bool replace = false;
  // The local folder in the way holds items that were never synced (ignored names, links):
  // it moves aside as a conflict copy with them instead of going to the trash.
  bool set_aside = false;
};

Result<std::optional<Placement>, SyncError> choose_placement(PassContext& pass, std::string_view key,
                                                             const RNode& node,
                                                             const std::optional<LocalEntry>& local) {
  Placement place{join_relative(local_parent_on_disk(key, pass.local), node.name), false};
  if (!local) return std::optional<Placement>(place);
  if (local->dir) {
    auto trashed = trash_if_unchanged_since_scan(pass, key, *local);
    if (!trashed) return fail(trashed.error());
    if (trashed.value() == TrashMove::Kept) return std::optional<Placement>();
    if (trashed.value() == TrashMove::Emptied) return std::optional<Placement>(Placement{{}, false, true});
    forget_base_subtree(pass.state.entries, key);
    return std::optional<Placement>(place);
  }
  auto now = pass.fs().stat(pass.local.disk_path(*local));
  if (!now) return std::optional<Placement>(place);  // gone: placed without replacing
  if (now->kind != FsKind::File || now->size != local->size || now->mtime != local->mtime)
    return std::optional<Placement>();
  // Replaced where it is, so the user's spelling of the name stays.
  return std::optional<Placement>(Placement{std::string(pass.local.disk_path(*local)), true});
}

Result<void, SyncError> download_file(PassContext& pass, std::string_view key, const RNode& node,
                                      const std::optional<LocalEntry>& local) {
  if (auto made = pass.fs().make_folders(sync_state_path("tmp")); !made)
    return fail(sync_error_from_fs(made.error()));
  if (auto id = validate_node_id(node.id.str()); !id) return fail(SyncError::from_hub(id.error()));
  const std::string temp = join_relative(sync_state_path("tmp"), node.id.str() + ".part");
  auto fetched = fetch_content(pass, node, temp);
  if (!fetched) return fail(fetched.error());
  auto placement = choose_placement(pass, key, node, local);
  if (!placement) return fail(placement.error());
  if (!placement->has_value()) {
    (void)pass.fs().remove_tree(temp);
    ++pass.outcome.pending;
    return {};
  }
  const Placement& place = **placement;
  if (place.set_aside) {
    (void)pass.fs().remove_tree(temp);
    return apply_conflict_resolution(pass, key, *local, node, pass.read_only);
  }
  if (auto made = pass.fs().make_folders(path_parent(place.target)); !made)
    return fail(sync_error_from_fs(made.error()));
  if (auto renamed = pass.fs().rename(temp, place.target, place.replace); !renamed) {
    if (!renamed.error().exists()) return fail(sync_error_from_fs(renamed.error()));
    // Something appeared at the target after the scan: it is the user's, and it stays.
    (void)pass.fs().remove_tree(temp);
    ++pass.outcome.pending;
    return {};
  }
  record_synced_file(pass.state.entries, pass.fs(), key, node.id, fetched->digest, place.target, fetched->written,
                     pass.stamp_trust());
  if (auto placed = pass.fs().stat(place.target); placed)
    pass.local.insert_or_assign(std::string(key),
                                pass.local.entry(place.target, placed->size, false, placed->mtime, identity_of(*placed)));
  ++pass.outcome.downloaded;
  return {};
}

}  // namespace

Result<void, SyncError> download_node_content(PassContext& pass, std::string_view key, const RNode& node,
                                              std::optional<LocalEntry> local) {
  if (!is_valid_windows_name(node.name)) return fail(invalid("name"));
  if (node.is_folder()) return download_folder(pass, key, node, local);
  return download_file(pass, key, node, local);
}

}  // namespace varnisk::sync
