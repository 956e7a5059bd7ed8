#pragma once
// The failure of a sync pass, and how file-system and server failures become one.
#include <string>
#include <string_view>

#include "net/hub_api.h"

namespace varnisk::sync {

struct SyncError {
  enum class Kind { LocalMissing, RemoteMissing, TooMany, Io, Hub };
  Kind kind = Kind::Io;
  std::string io;     // Io: the operating system's (or the task's) text
  net::HubError hub;  // Hub: the server failure

  static SyncError local_missing() { return {Kind::LocalMissing, {}, {}}; }
  static SyncError remote_missing() { return {Kind::RemoteMissing, {}, {}}; }
  static SyncError too_many() { return {Kind::TooMany, {}, {}}; }
  static SyncError io_error(std::string text) { return {Kind::Io, std::move(text), {}}; }
  static SyncError from_hub(net::HubError error) { return {Kind::Hub, {}, std::move(error)}; }
  bool operator==(const SyncError&) const = default;
};

// "local-missing", "remote-missing", "too-many", "io: {}", or the server failure's own text.
std::string sync_error_text(const SyncError& error);

// An I/O failure's display text: exactly "too-many" is TooMany, anything else Io.
SyncError sync_error_from_io(std::string text);

// Failures that mean the server or the way to it is down: network, HTTP 429 and 500 or more
// (507 is its own kind, quota, and does not count).
bool is_outage(const net::HubError& error);

// The `HubError` inside, when the failure is a server one.
const net::HubError* hub_error_of(const SyncError& error);

}  // namespace varnisk::sync
