/*
 * Starts a folder watch and turns its reports into flags, a counter and a wake-up on a shared
 * signal. A network folder or a failed start gives a scan-only result with its reason instead.
 * Once running, each report goes through the sink to the change handler, which drops paths in the
 * state folder or on the ignore list and accepts the rest. Overflow and failure skip that check,
 * as they concern the watch and not one path.
 */
#include "sync/loop/fs_watch.h"

#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace varnisk::sync {
namespace {

constexpr std::string_view kLogTarget = "varnisk::sync";
constexpr std::string_view kStateFolder = ".varnisk-sync";

// The notice goes last because a listener may run inside notify and must find the flag and counter
// already updated. Callers set rescan or stopped before calling this for the same reason.
void accept(WatchSignal& signal) {
  signal.changed.store(true);
  signal.events.fetch_add(1);
  signal.wake.notify();
}

// The components of `path` below `folder`; empty when it does not lie below it or is one
// of the odd names (".", "..", empty) that cannot be judged.
std::vector<std::string> components_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::vector<std::string> parts;
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing "/" of the folder
    if (p == path.end() || *p != *f) return {};
  }
  for (; p != path.end(); ++p) {
    const std::string name = p->string();
    if (name.empty() || name == "." || name == "..") return {};
    parts.push_back(name);
  }
  return parts;
}

// `parts` must not be empty, since front() is read. A name that is not valid UTF-8 drops the
// change before any rule sees it.
bool dropped(const std::vector<std::string>& parts, const IgnoreList& ignore) {
  for (const auto& part : parts) {
    if (!core::is_valid_utf8(part)) return true;
  }
  if (parts.front() == kStateFolder) return true;
  std::string prefix;
  // Every parent is tested too, so a rule on a folder covers what lies below it: {"a", "b", "c"}
  // tests "a" and "a/b" with true, then "a/b/c" with false.
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) prefix += '/';
    prefix += parts[k];
    if (is_ignored_path(ignore, prefix, k + 1 < parts.size())) return true;
  }
  return false;
}

}  // namespace

WatchStart new_scan_only_watch(ScanOnlyReason reason) {
  WatchStart start;
  start.reason = reason;
  return start;
}

void handle_fs_changes(WatchSignal& signal, const std::filesystem::path& folder, const IgnoreList& ignore,
                       const platform::FsChange& change) {
  switch (change.kind) {
    case platform::FsChange::Kind::Overflow:
      core::log_info(kLogTarget, "ReadDirectoryChangesW tamponu taştı: tam tarama");
      signal.rescan.store(true);
      accept(signal);
      return;
    case platform::FsChange::Kind::Failure:
      core::log_warn(kLogTarget, "ReadDirectoryChangesW durdu (" + change.text + "): taramaya düşülüyor");
      signal.stopped.store(true);
      accept(signal);
      return;
    case platform::FsChange::Kind::Path: {
      const auto parts = components_below(folder, std::filesystem::path(change.text));
      // Empty parts mean the path could not be judged; it is accepted, costing at most a needless
      // wake-up rather than a missed change.
      if (!parts.empty() && dropped(parts, ignore)) return;
      accept(signal);
      return;
    }
  }
}

WatchStart start_fs_watcher(platform::FsWatcher& watcher, const std::filesystem::path& folder, IgnoreList ignore) {
  if (watcher.is_network_folder(folder)) {
    core::log_info(kLogTarget, "ağ sürücüsü: yerel değişiklikler taramayla algılanacak (" + folder.string() + ")");
    return new_scan_only_watch(ScanOnlyReason::Remote);
  }
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) canonical = folder;
  const auto started_at = std::chrono::steady_clock::now();
  WatchStart start;
  auto shared_ignore = std::make_shared<const IgnoreList>(std::move(ignore));
  // The added "/" keeps the match to the state folder itself: ".varnisk-sync/x" is refused, while
  // ".varnisk-sync2" goes on to the ignore list.
  auto filter = [shared_ignore](std::string_view relative) {
    if (relative == kStateFolder || relative.starts_with(std::string(kStateFolder) + "/")) return false;
    return !is_ignored_path(*shared_ignore, relative, true);
  };
  // The sink holds its own share of the signal and the list, so both stay valid for as long as the
  // watcher keeps the callback.
  auto sink = [signal = start.signal, canonical, shared_ignore](const platform::FsChange& change) {
    handle_fs_changes(*signal, canonical, *shared_ignore, change);
  };
  auto running = watcher.watch(canonical, filter, sink);
  if (!running) {
    core::log_warn(kLogTarget, "dosya sistemi izleyici kurulamadı, taramaya düşülüyor: " + running.error());
    return new_scan_only_watch(ScanOnlyReason::Failed);
  }
  start.running = std::move(*running);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
  core::log_info(kLogTarget, "dosya sistemi izleyici etkin (" + std::to_string(spent.count()) + " ms)");
  return start;
}

std::string watch_mode_text(const WatchStart& watch) {
  // Tested first because a watch that failed after starting still has `running` set and would
  // otherwise read as "events".
  if (watch.signal->stopped.load()) return "poll-failed";
  if (watch.is_running()) return "events";
  switch (watch.reason) {
    case ScanOnlyReason::Managed: return "poll-managed";
    case ScanOnlyReason::Remote: return "poll-remote";
    case ScanOnlyReason::Failed: return "poll-failed";
  }
  return "poll-failed";
}

}  // namespace varnisk::sync
