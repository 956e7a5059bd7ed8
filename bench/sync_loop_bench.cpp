// The sync loop's targets, on real folders and the real clock:
// - from a saved file to the start of the pass that uploads it: the quiet second plus the
//   spacing after the last pass, nothing more (the counter "overhead_ms" is what remains
//   after the quiet second; the spacing is 4 x the last pass, which is ~0 here);
// - the watcher over 100,000 folders: started within the machine's watch limit (counter
//   "watching" 1 and its start time), or a clean fall back to timed scans ("watching" 0).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/async_runtime.h"
#include "core/clock.h"
#include "platform/linux/inotify_watcher.h"
#include "sync/loop/fs_watch.h"
#include "sync/loop/pair_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace varnisk;

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "varnisk-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Signals each pass start to the benchmark thread.
struct BenchDeviceName final : state::DeviceName {
  std::string device_name() override { return "bench"; }
};

struct PassClock {
  std::mutex mutex;
  std::condition_variable started;
  int passes = 0;
  std::chrono::steady_clock::time_point last;
  void mark() {
    std::lock_guard lock(mutex);
    ++passes;
    last = std::chrono::steady_clock::now();
    started.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return passes;
  }
  std::chrono::steady_clock::time_point last_start() {
    std::lock_guard lock(mutex);
    return last;
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    return started.wait_for(lock, std::chrono::seconds(60), [&] { return passes >= count; });
  }
};

// A pair whose passes only mark when they start.
class BenchPair final : public sync::PairWork {
 public:
  BenchPair(platform::FsWatcher& watcher, fs::path root, PassClock& clock)
      : watcher_(watcher), root_(std::move(root)), clock_(clock) {}
  sync::WatchStart start_watcher() override {
    return sync::start_fs_watcher(watcher_, root_, sync::compile_ignore_list({}, {}));
  }
  sync::PairPassResult run_pass(sync::MassDeleteDecision, const std::string&, std::function<bool()>) override {
    clock_.mark();
    sync::PairPassResult result;
    result.outcome = sync::PassOutcome{};
    return result;
  }
  bool local_folder_exists() override { return true; }
  std::optional<std::string> overlapping_pair() override { return std::nullopt; }

 private:
  platform::FsWatcher& watcher_;
  const fs::path root_;
  PassClock& clock_;
};

void BM_SavedFileToPassStart(benchmark::State& state) {
  const fs::path root = temp_folder();
  core::AsyncRuntime runtime(2, 2);
  auto timers = std::make_shared<sync::RuntimeLoopTimers>(runtime, core::system_clock());
  auto watcher = platform::make_inotify_watcher();
  PassClock clock;
  sync::PairLoopServices services;
  services.timers = timers;
  services.record = std::make_shared<sync::SharedSyncRecord>();
  services.wake = std::make_shared<sync::WakeNotifier>();
  services.global_paused = [] { return false; };
  services.device_name = std::make_shared<BenchDeviceName>();
  services.pair = std::make_shared<BenchPair>(*watcher, root, clock);
  state::SyncPair pair{"bench", "https://hub", root.string(), {}, "r", "R", false, {}};
  auto loop = sync::PairLoop::create({pair, true, 1}, services, nullptr);
  loop->start();
  if (!clock.wait_for(1)) state.SkipWithError("the first pass did not come");
  int n = 0;
  double overhead_ms = 0;
  for (auto _ : state) {
    const int before = clock.count();
    const auto saved = std::chrono::steady_clock::now();
    std::ofstream(root / ("saved-" + std::to_string(n++) + ".txt")) << "content";
    if (!clock.wait_for(before + 1)) {
      state.SkipWithError("no pass after the save");
      break;
    }
    const std::chrono::duration<double> took = clock.last_start() - saved;
    state.SetIterationTime(took.count());
    overhead_ms += took.count() * 1000 - 1000;
  }
  state.counters["overhead_ms"] = benchmark::Counter(overhead_ms / std::max(n, 1));
  loop->stop();
  runtime.stop();
  timers->close();
  fs::remove_all(root);
}
BENCHMARK(BM_SavedFileToPassStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Watch100kFolders(benchmark::State& state) {
  const fs::path root = temp_folder();
  // 100,000 folders: 100 x 1000.
  for (int i = 0; i < 100; ++i) {
    const fs::path top = root / ("d" + std::to_string(i));
    ::mkdir(top.c_str(), 0700);
    for (int j = 0; j < 999; ++j) ::mkdir((top / ("e" + std::to_string(j))).c_str(), 0700);
  }
  auto watcher = platform::make_inotify_watcher();
  bool watching = false;
  for (auto _ : state) {
    sync::WatchStart start = sync::start_fs_watcher(*watcher, root, sync::compile_ignore_list({}, {}));
    watching = start.is_running();
    state.PauseTiming();
    start = sync::WatchStart{};  // stopping is not part of the start
    state.ResumeTiming();
  }
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
  state.counters["watching"] = watching ? 1 : 0;
  state.counters["watch_limit"] = static_cast<double>(limit);
  fs::remove_all(root);
}
BENCHMARK(BM_Watch100kFolders)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
