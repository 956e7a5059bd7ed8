#pragma once
// A pair's file-system watcher as its loop holds it: the signal the watch thread sets
// (a pending wake-up, an event counter, the changed, rescan and stopped flags) and how the
// watcher was started: running, or scan only with the reason (the policy switched it off,
// a network folder, setting up failed). Changes inside ".varnisk-sync" and to ignored items
// are dropped here, before they wake anything.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs_watcher.h"
#include "sync/engine/ignore_list.h"
#include "sync/loop/loop_signals.h"

namespace varnisk::sync {

struct WatchSignal {
  PendingNotice wake;
  std::atomic<std::uint64_t> events{0};
  std::atomic<bool> changed{false};
  std::atomic<bool> rescan{false};
  std::atomic<bool> stopped{false};
};

enum class ScanOnlyReason : std::uint8_t { Managed = 0, Remote = 1, Failed = 2 };

struct WatchStart {
  std::shared_ptr<WatchSignal> signal = std::make_shared<WatchSignal>();
  std::unique_ptr<platform::FolderWatch> running;  // empty: scan only
  ScanOnlyReason reason = ScanOnlyReason::Failed;
  bool is_running() const { return running != nullptr; }
};

WatchStart new_scan_only_watch(ScanOnlyReason reason);

// Network folders are scan only (reason 1); a watch that cannot start is scan only (reason 2).
WatchStart start_fs_watcher(platform::FsWatcher& watcher, const std::filesystem::path& folder, IgnoreList ignore);

// What one change does to the signal; `folder` is the canonical watched folder.
void handle_fs_changes(WatchSignal& signal, const std::filesystem::path& folder, const IgnoreList& ignore,
                       const platform::FsChange& change);

// "events", "poll-managed", "poll-remote" or "poll-failed".
std::string watch_mode_text(const WatchStart& watch);

}  // namespace varnisk::sync
