#pragma once
// The failure of a sync pass, and how file-system and server failures become one.
#include <string>
#include <string_view>

#include "net/hub_api.h"
#include "sync/engine/local_fs.h"

namespace varnisk::sync {

struct SyncError {
  // Stopped: the pair's loop was stopped or sync paused while the pass ran; it ended early.
  enum class Kind { LocalMissing, RemoteMissing, TooMany, Io, Hub, Stopped };
  Kind kind = Kind::Io;
  std::string io;     // Io: the operating system's (or the task's) text
  net::HubError hub;  // Hub: the server failure
  int code = 0;       // Io: the operating system's error number, when it came from the file system

  static SyncError local_missing() { return {Kind::LocalMissing, {}, {}, 0}; }
  static SyncError remote_missing() { return {Kind::RemoteMissing, {}, {}, 0}; }
  static SyncError too_many() { return {Kind::TooMany, {}, {}, 0}; }
  static SyncError io_error(std::string text, int code = 0) { return {Kind::Io, std::move(text), {}, code}; }
  static SyncError from_hub(net::HubError error) { return {Kind::Hub, {}, std::move(error), 0}; }
  static SyncError stopped() { return {Kind::Stopped, {}, {}, 0}; }
  bool operator==(const SyncError&) const = default;
};

// "local-missing", "remote-missing", "too-many", "io: {}", "stopped", or the server failure's own text.
std::string sync_error_text(const SyncError& error);

// An I/O failure's display text: exactly "too-many" is TooMany, anything else Io.
SyncError sync_error_from_io(std::string text);
// A failure of the pair's file system, with its error number.
SyncError sync_error_from_fs(const FsError& error);

// The local disk takes no writes at all (read-only, failing): every later write of the pass
// would fail the same way, and reading a failing disk on is no safer, so the pass ends on it.
bool is_disk_refusal(int code);
bool is_disk_refusal(const SyncError& error);
// The local disk (or the user's quota) is full: what does not fit is held back for a later
// pass, while the rest of the pass (uploads, moves, deletions, smaller downloads) goes on.
bool is_disk_full(int code);

// Failures that mean the server or the way to it is down: network, HTTP 429 and 500 or more
// (507 is its own kind, quota, and does not count).
bool is_outage(const net::HubError& error);

// The `HubError` inside, when the failure is a server one.
const net::HubError* hub_error_of(const SyncError& error);

}  // namespace varnisk::sync
