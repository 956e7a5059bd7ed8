// What a pair's watcher lets through to its loop, and how it starts: scan only on a
// network folder or when setting up fails, with their log lines.
#include <gtest/gtest.h>

#include "platform/headless/headless_fs_watcher.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "sync/loop/fs_watch.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;
using platform::FsChange;

// Compares the level and target exactly but only the start of the message, so a caller can leave
// out a tail that varies, such as the text after an opening bracket. Records are not used up by a
// match: a line logged earlier in the same capture still counts, so a true result says that it was
// written, not when.
bool logged(const varnisk::testing::LogCapture& log, core::LogLevel level, std::string_view start) {
  for (const auto& r : log.records()) {
    if (r.level == level && r.target == "varnisk::sync" && r.message.starts_with(start)) return true;
  }
  return false;
}

TEST(FsWatchSignal, WhichChangesWakeTheLoop) {
  const std::vector<std::string> user{"build/"};
  const IgnoreList ignore = compile_ignore_list({}, user);
  struct Case {
    std::string path;
    bool wakes;
  };
  // The pattern "build/" covers what lies in the folder, so out.o stays quiet, while a change to
  // "/p/build" itself wakes the loop. A path outside the root and the root itself wake it too.
  const std::vector<Case> cases{
      {"/p/report.docx", true},
      {"/p/~$report.docx", false},
      {"/p/.varnisk-sync/tmp/n1.part", false},
      {"/p/.varnisk-sync/trash/2026/a.txt", false},
      {"/p/sub/.varnisk-sync", true},  // only the pair's own state folder is skipped
      {"/p/build/out.o", false},
      {"/p/build", true},  // the folder itself, tested as a file
      {"/p/docs/new.txt", true},
      {"/p/bad\xff/x", false},
      {"/elsewhere/x", true},
      {"/p", true},
  };
  for (const auto& c : cases) {
    // A fresh signal for each row: nothing here resets the flag or the count, so a shared one
    // would carry the first row's true into the rows that expect false.
    WatchSignal signal;
    handle_fs_changes(signal, "/p", ignore, {FsChange::Kind::Path, c.path});
    EXPECT_EQ(signal.changed.load(), c.wakes) << c.path;
    EXPECT_EQ(signal.events.load(), c.wakes ? 1u : 0u) << c.path;
  }
}

TEST(FsWatchSignal, OverflowAndFailure) {
  varnisk::testing::LogCapture log;
  WatchSignal signal;
  int woken = 0;
  handle_fs_changes(signal, "/p", {}, {FsChange::Kind::Overflow, {}});
  handle_fs_changes(signal, "/p", {}, {FsChange::Kind::Overflow, {}});
  // Listening comes after both overflows, so the wake-up has to be remembered until someone
  // listens. It is then delivered at once, within listen(), and once for the two signals.
  signal.wake.listen([&] { ++woken; });
  EXPECT_EQ(woken, 1) << "many signals, one pending wake-up";
  EXPECT_TRUE(signal.rescan.load());
  EXPECT_TRUE(logged(log, core::LogLevel::Info, "ReadDirectoryChangesW tamponu taştı: tam tarama"));

  // The second field holds a path for Kind::Path but the reason for Kind::Failure, and that reason
  // lands between the brackets of the log line.
  handle_fs_changes(signal, "/p", {}, {FsChange::Kind::Failure, "gone"});
  EXPECT_TRUE(signal.stopped.load());
  EXPECT_TRUE(logged(log, core::LogLevel::Warn, "ReadDirectoryChangesW durdu (gone): taramaya düşülüyor"));
}

TEST(FsWatchStart, RunningNetworkAndFailed) {
  varnisk::testing::TempFolder dir;
  // One spelling of the folder, with links resolved, goes to the start, report() and set_network()
  // alike.
  const fs::path folder = fs::canonical(dir.path());
  auto watcher = std::make_shared<platform::HeadlessFsWatcher>();
  varnisk::testing::LogCapture log;

  WatchStart running = start_fs_watcher(*watcher, folder, compile_ignore_list({}, {}));
  EXPECT_EQ(watch_mode_text(running), "events");
  EXPECT_TRUE(logged(log, core::LogLevel::Info, "dosya sistemi izleyici etkin ("));
  // Asserted, because the flag checked next means little unless the change reached a running
  // watch.
  ASSERT_TRUE(watcher->report(folder, {FsChange::Kind::Path, (folder / "a.txt").string()}));
  EXPECT_TRUE(running.signal->changed.load());
  // Overwriting the start drops the signal along with the watch, so running.signal must not be
  // used from here on.
  running = WatchStart{};
  EXPECT_EQ(watcher->running(), 0u) << "releasing stops the watch";

  watcher->set_network(folder);
  WatchStart remote = start_fs_watcher(*watcher, folder, {});
  EXPECT_EQ(watch_mode_text(remote), "poll-remote");
  EXPECT_TRUE(logged(log, core::LogLevel::Info, "ağ sürücüsü: yerel değişiklikler taramayla algılanacak (" + folder.string() + ")"));

  // A second watcher, since the first now has this folder marked as a network one and would give
  // "poll-remote".
  auto refusing = std::make_shared<platform::HeadlessFsWatcher>();
  refusing->set_failure("No space left on device");
  WatchStart failed = start_fs_watcher(*refusing, folder, {});
  EXPECT_EQ(watch_mode_text(failed), "poll-failed");
  EXPECT_TRUE(logged(log, core::LogLevel::Warn, "dosya sistemi izleyici kurulamadı, taramaya düşülüyor: No space left on device"));
  EXPECT_EQ(watch_mode_text(new_scan_only_watch(ScanOnlyReason::Managed)), "poll-managed");
}

}  // namespace
}  // namespace varnisk::sync
