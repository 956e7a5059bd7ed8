#pragma once
// The sync records shared across pair loops: the per-pair status a loop publishes for
// pages and the tray, and the one shared record the sync manager keeps (its loop handles
// join it with the manager).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/hub_api.h"

namespace varnisk::sync {

struct PairRuntime {
  std::string state;  // "syncing", "idle", "waiting_decision", "signed_out", "offline", "error", "paused"
  std::vector<std::string> conflicts;  // the latest conflict copies, at most 10, oldest first
  std::string watch;
  std::optional<std::string> last_sync;   // RFC 3339, UTC
  std::optional<std::string> last_error;
  std::uint64_t uploaded = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t pending_deletes = 0;
  std::uint32_t pending = 0;
  bool read_only = false;
};

struct SyncShared {
  std::string server;
  std::optional<net::HubApi> api;
  std::map<std::string, PairRuntime> runtime;  // by pair id
  std::map<std::string, bool> decisions;       // mass-delete answers not yet used, by pair id
};

}  // namespace varnisk::sync
