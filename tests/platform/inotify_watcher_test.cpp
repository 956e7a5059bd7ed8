// The inotify watcher against real files in a temporary folder: what it reports for
// creating, saving, renaming and deleting, a new subfolder and the file put in it, a
// folder it was told to skip, a full event queue, the removed root, and a stop that ends
// its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "platform/linux/inotify_watcher.h"
#include "support/bounded_wait.h"
#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the watch thread reports; a test waits until what it expects has arrived.
class Collector {
 public:
  FsChangeSink sink() {
    return [this](const FsChange& change) {
      std::lock_guard lock(mutex_);
      changes_.push_back(change);
    };
  }
  bool wait_for_path(const fs::path& path) {
    return wait([&](const FsChange& c) { return c.kind == FsChange::Kind::Path && fs::path(c.text) == path; });
  }
  bool wait_for(FsChange::Kind kind) {
    return wait([&](const FsChange& c) { return c.kind == kind; });
  }
  std::vector<FsChange> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
  }

 private:
  template <typename P>
  bool wait(P&& matches) {
    return varnisk::testing::wait_until([&] {
      std::lock_guard lock(mutex_);
      for (const auto& c : changes_) {
        if (matches(c)) return true;
      }
      return false;
    });
  }
  std::mutex mutex_;
  std::vector<FsChange> changes_;
};

class InotifyWatcherTest : public ::testing::Test {
 protected:
  InotifyWatcherTest() {
    fs::create_directories(root / "skipped");
    fs::create_directories(root / "old");
  }
  void start() {
    auto started = watcher->watch(root, [](std::string_view relative) { return relative != "skipped"; }, collector.sink());
    ASSERT_TRUE(started.ok()) << started.error();
    watch = std::move(*started);
  }

  varnisk::testing::TempFolder dir;
  fs::path root = fs::canonical(dir.path()) / "pair";
  std::shared_ptr<FsWatcher> watcher = make_inotify_watcher();
  Collector collector;
  std::unique_ptr<FolderWatch> watch;
};

TEST_F(InotifyWatcherTest, ReportsChangesBelowTheFolder) {
  start();
  varnisk::testing::TempFolder::write(root / "a.txt", "1");
  EXPECT_TRUE(collector.wait_for_path(root / "a.txt"));
  collector.take();
  varnisk::testing::TempFolder::write(root / "a.txt", "22");  // save
  EXPECT_TRUE(collector.wait_for_path(root / "a.txt"));
  fs::rename(root / "a.txt", root / "b.txt");
  EXPECT_TRUE(collector.wait_for_path(root / "b.txt"));
  fs::remove(root / "b.txt");
  collector.take();
  varnisk::testing::TempFolder::write(root / "marker", "");
  EXPECT_TRUE(collector.wait_for_path(root / "marker"));

  // A new folder and a file in it, written at once: the file's name arrives either way.
  fs::create_directories(root / "new" / "deeper");
  varnisk::testing::TempFolder::write(root / "new" / "deeper" / "f.txt", "x");
  EXPECT_TRUE(collector.wait_for_path(root / "new" / "deeper" / "f.txt"));
  collector.take();
  varnisk::testing::TempFolder::write(root / "new" / "deeper" / "g.txt", "x");
  EXPECT_TRUE(collector.wait_for_path(root / "new" / "deeper" / "g.txt")) << "the new folder is watched";

  // A renamed folder keeps its watch under its new name.
  fs::rename(root / "old", root / "renamed");
  varnisk::testing::TempFolder::write(root / "renamed" / "h.txt", "x");
  EXPECT_TRUE(collector.wait_for_path(root / "renamed" / "h.txt"));

  // The skipped folder has no watch: only its own name in the root is reported.
  collector.take();
  varnisk::testing::TempFolder::write(root / "skipped" / "inside.txt", "x");
  varnisk::testing::TempFolder::write(root / "marker2", "");
  ASSERT_TRUE(collector.wait_for_path(root / "marker2"));
  for (const auto& c : collector.take()) EXPECT_NE(fs::path(c.text), root / "skipped" / "inside.txt");
}

TEST_F(InotifyWatcherTest, ARemovedRootEndsTheWatchWithAFailure) {
  start();
  fs::remove_all(root);
  EXPECT_TRUE(collector.wait_for(FsChange::Kind::Failure));
  watch.reset();  // the thread has ended already; releasing it must not hang
}

TEST_F(InotifyWatcherTest, AFullEventQueueIsReportedAsAnOverflow) {
  long queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  ASSERT_GT(queue_limit, 0);
  // The first report holds the watch thread until the kernel's queue has filled up behind it.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  auto stalled = [&, sink = collector.sink()](const FsChange& change) {
    if (!held.exchange(true)) (void)varnisk::testing::wait_until([&] { return release.load(); });
    sink(change);
  };
  auto started = watcher->watch(root, nullptr, stalled);
  ASSERT_TRUE(started.ok()) << started.error();
  watch = std::move(*started);
  varnisk::testing::TempFolder::write(root / "first", "");
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return held.load(); }));
  for (long i = 0; i <= queue_limit; ++i) {
    varnisk::testing::TempFolder::write(root / ("f" + std::to_string(i)), "");
  }
  release = true;
  EXPECT_TRUE(collector.wait_for(FsChange::Kind::Overflow));
}

TEST_F(InotifyWatcherTest, StoppingEndsTheThread) {
  start();
  const auto before = std::chrono::steady_clock::now();
  watch.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  varnisk::testing::TempFolder::write(root / "late.txt", "x");
  EXPECT_TRUE(collector.take().empty());
}

TEST_F(InotifyWatcherTest, AMissingFolderCannotBeWatched) {
  EXPECT_FALSE(watcher->watch(root / "missing", nullptr, collector.sink()).ok());
  EXPECT_FALSE(watcher->is_network_folder(root)) << "a temporary folder is local";
}

TEST(NetworkFileSystems, ByStatfsType) {
  for (const long type : {0x6969L, 0x517BL, 0xFF534D42L, 0xFE534D42L, 0x65735546L, 0x01021997L, 0x00C36400L, 0x5346414FL}) {
    EXPECT_TRUE(is_network_fs_type(type)) << std::hex << type;
  }
  for (const long type : {0xEF53L, 0x01021994L, 0x9123683EL, 0x58465342L}) {  // ext4, tmpfs, btrfs, xfs
    EXPECT_FALSE(is_network_fs_type(type)) << std::hex << type;
  }
}

}  // namespace
}  // namespace varnisk::platform
