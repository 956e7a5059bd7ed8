/*
 * Builds one `SyncError` from file-system and task failures, renders any `SyncError` as text, and
 * sorts error numbers and server failures into the classes that callers branch on.
 */
#include "sync/engine/sync_error.h"

#include <cerrno>

namespace varnisk::sync {

std::string sync_error_text(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::LocalMissing: return "local-missing";
    case SyncError::Kind::RemoteMissing: return "remote-missing";
    case SyncError::Kind::TooMany: return "too-many";
    case SyncError::Kind::Io: return "io: " + error.io;
    case SyncError::Kind::Hub: return net::format_hub_error(error.hub);
    case SyncError::Kind::Stopped: return "stopped";
  }
  // Reached only when `kind` holds a value outside the enum, since each named kind returns above.
  return "io: ?";
}

SyncError sync_error_from_io(std::string text) {
  // The whole text must match; anything longer stays Io, with code 0, which neither disk test
  // accepts.
  if (text == "too-many") return SyncError::too_many();
  return SyncError::io_error(std::move(text));
}

SyncError sync_error_from_fs(const FsError& error) { return SyncError::io_error(error.text, error.code); }

bool is_disk_refusal(int code) { return code == EROFS || code == EIO; }

bool is_disk_full(int code) { return code == ENOSPC || code == EDQUOT; }

bool is_disk_refusal(const SyncError& error) { return error.kind == SyncError::Kind::Io && is_disk_refusal(error.code); }

bool is_outage(const net::HubError& error) {
  if (error.kind == net::HubError::Kind::Network) return true;
  // `status` counts only for the Http kind: 503 and 429 are outages, 404 is not.
  return error.kind == net::HubError::Kind::Http && (error.status >= 500 || error.status == 429);
}

const net::HubError* hub_error_of(const SyncError& error) {
  return error.kind == SyncError::Kind::Hub ? &error.hub : nullptr;
}

}  // namespace varnisk::sync
