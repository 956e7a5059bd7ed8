// The pair loop on a manual clock: when it passes after each kind of outcome and failure,
// what it publishes and notifies, the quiet second and spacing after watcher changes, pause,
// stop, the mass-delete decision, and that a failure's back-off is never shortened.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include "support/log_capture.h"
#include "support/seam_fakes.h"
#include "sync/loop/pair_loop.h"
#include "sync/fake_loop_timers.h"

namespace varnisk::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeLoopTimers;

// Stands in for a running watcher: the loop gets a handle to hold, but no change comes from it.
// Tests report changes themselves by calling handle_fs_changes on the fixture's signal.
struct NoWatch final : platform::FolderWatch {};

// Builds the result of a pass that ended normally and saved its state. The deletions awaiting an
// answer are a field of the result, apart from the outcome's own pending count, so a test can give
// the two different values.
PairPassResult passed(PassOutcome outcome, std::size_t base = 0, std::size_t pending_deletes = 0) {
  PairPassResult r;
  r.outcome = std::move(outcome);
  r.base_size = base;
  r.pending_deletes = pending_deletes;
  r.saved = true;
  return r;
}
PairPassResult failed(SyncError error) {
  PairPassResult r;
  r.outcome = fail(std::move(error));
  return r;
}
// The status matters for Kind::Http, where FailureTable expects 503 and 429 to be treated
// differently from 400; the other kinds leave it at 0.
SyncError hub(net::HubError::Kind kind, std::uint16_t status = 0) {
  return SyncError::from_hub(net::HubError{kind, status, "x"});
}
PassOutcome uploaded(std::uint32_t n) {
  PassOutcome o;
  o.uploaded = n;
  return o;
}

// The pair as the fixture scripts it.
class ScriptedPair final : public PairWork {
 public:
  // All three callbacks must be set before the loop starts, because calling an empty std::function
  // throws. The fixture's start() fills them.
  std::function<WatchStart()> on_start_watcher;
  std::function<PairPassResult(MassDeleteDecision, const std::string&, std::function<bool()>)> on_run_pass;
  std::function<bool()> on_folder_exists;

  WatchStart start_watcher() override { return on_start_watcher(); }
  PairPassResult run_pass(MassDeleteDecision decision, const std::string& device,
                          std::function<bool()> cancelled) override {
    return on_run_pass(decision, device, std::move(cancelled));
  }
  bool local_folder_exists() override { return on_folder_exists(); }
  std::optional<std::string> overlapping_pair() override { return std::nullopt; }
};

class PairLoopTest : public ::testing::Test {
 protected:
  // Creates the loop, starts it and runs the work already due, so the first scripted pass is
  // normally over when this returns. Anything that pass needs, such as script steps, a decision or
  // folder_exists, must be set up before the call.
  void start(bool watcher = false, state::SyncPair pair = {}, std::shared_ptr<PairLoop> previous = nullptr) {
    // The id "p1" is the key that runtime() and the decision tests look up, and "/tmp/x" is the
    // folder that the change reports and the root notices name. Changing either here means
    // changing those as well.
    if (pair.id.empty()) pair = {"p1", "https://hub.example", "/tmp/x", {}, "r1", "Docs", false, {}};
    PairLoopInputs inputs{pair, watcher, 1};
    PairLoopServices services;
    services.timers = timers;
    services.record = record;
    services.wake = wake;
    // Read through the fixture at each call and not copied, so a step that sets global_paused in
    // the middle of a pass changes what the loop sees from then on.
    services.global_paused = [this] { return global_paused; };
    services.device_name = device_name;
    auto scripted = std::make_shared<ScriptedPair>();
    scripted->on_start_watcher = [this] {
      WatchStart start;
      start.running = std::make_unique<NoWatch>();
      // Keeps the signal of the latest watcher start, which the tests use to report changes or a
      // failure to the loop.
      signal = start.signal;
      ++watcher_starts;
      return start;
    };
    scripted->on_run_pass = [this](MassDeleteDecision decision, const std::string& device, std::function<bool()> cancelled) {
      // Stored before the script step runs: steps take no arguments, so a step that asks whether
      // its pass is cancelled does it through this member.
      pass_cancelled = std::move(cancelled);
      EXPECT_EQ(device, "box");
      decisions.push_back(decision);
      // Taken before the step runs, because a step may move the clock to imitate a long pass. The
      // gaps are therefore from start to start and include the length of the pass: 590 s of pass
      // and 10 s of wait give 600000.
      pass_starts.push_back(timers->now());
      // A pass started from inside another would raise this to 2, and max_running keeps that peak
      // after both have ended.
      ++running;
      max_running = std::max(max_running, running);
      // Once the script is used up, each further pass is an uneventful success. Tests may
      // therefore advance the clock well past their last step and compare just the gaps they
      // scripted.
      PairPassResult result = passed({});
      if (!script.empty()) {
        // The step runs from its place at the front of the queue and is removed afterwards;
        // removing it first would destroy the function while it is still running.
        result = script.front()();
        script.pop_front();
      }
      --running;
      return result;
    };
    scripted->on_folder_exists = [this] { return folder_exists; };
    services.pair = scripted;
    notice_seam.on_show = [this](const std::string& tag, const std::string&, const std::string& body) {
      // The title is dropped; tests compare the tag and the body joined by a colon, as in
      // "sync-root:/tmp/x".
      notices.push_back(tag + ":" + body);
    };
    services.notices = &notice_seam;
    // Called after the record's lock is let go: reading the record here would hang otherwise.
    tray_seam.on_inputs_changed = [this] { announced.push_back(runtime().state); };
    services.tray = &tray_seam;
    // The member is assigned before the loop starts, because steps of the first pass call
    // loop->stop() through it.
    loop = PairLoop::create(std::move(inputs), std::move(services), std::move(previous));
    loop->start();
    timers->drain();
  }
  // Seconds between successive pass starts.
  std::vector<long> gaps() const {
    std::vector<long> out;
    for (std::size_t i = 1; i < pass_starts.size(); ++i) {
      // The counts are in milliseconds, so a wait of 20 s appears as 20000. There is one gap fewer
      // than there are passes, and none at all before the second pass.
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pass_starts[i] - pass_starts[i - 1]).count());
    }
    return out;
  }
  // Gives a copy taken under the record's lock. A pair that has published nothing yet gets a
  // default entry, whose state is the empty string.
  PairRuntime runtime() { return record->with([](SyncRecord& r) { return r.shared.runtime["p1"]; }); }
  void script_all(std::initializer_list<std::function<PairPassResult()>> steps) {
    for (const auto& s : steps) script.push_back(s);
  }

  std::shared_ptr<FakeLoopTimers> timers = std::make_shared<FakeLoopTimers>();
  std::shared_ptr<SharedSyncRecord> record = std::make_shared<SharedSyncRecord>();
  std::shared_ptr<WakeNotifier> wake = std::make_shared<WakeNotifier>();
  bool global_paused = false;
  bool folder_exists = true;
  std::deque<std::function<PairPassResult()>> script;
  std::vector<SteadyTime> pass_starts;
  std::function<bool()> pass_cancelled;  // of the pass that ran last
  std::vector<MassDeleteDecision> decisions;
  std::vector<std::string> notices;
  varnisk::testing::FakeNotices notice_seam;
  varnisk::testing::FakeTrayRefresh tray_seam;
  // The name "box" is the one that each scripted pass checks it was given.
  std::shared_ptr<varnisk::testing::FakeDeviceName> device_name = [] {
    auto name = std::make_shared<varnisk::testing::FakeDeviceName>();
    name->on_device_name = [] { return std::string("box"); };
    return name;
  }();
  std::vector<std::string> announced;  // the pair's state at each announcement
  std::shared_ptr<WatchSignal> signal;
  int watcher_starts = 0;
  int running = 0;
  int max_running = 0;
  std::shared_ptr<PairLoop> loop;
};

// Transferred files, pending work and conflicts bring the next pass after 5 s; an uneventful pass
// or one with errors alone after 20 s. A base of 20001 entries stretches that to 60 s while 20000
// does not, which fixes the boundary.
TEST_F(PairLoopTest, WaitAfterEachKindOfOutcome) {
  PassOutcome pending;
  pending.pending = 1;
  PassOutcome error_only;
  error_only.errors = {"a.txt: denied", "b.txt: denied"};
  PassOutcome conflict;
  conflict.conflicts = {"a (conflicted copy).txt"};
  script_all({[] { return passed(uploaded(1)); }, [] { return passed({}); }, [=] { return passed(pending); },
              [=] { return passed(error_only); }, [] { return passed({}, 20001); }, [=] { return passed(conflict); },
              [] { return passed({}, 20000); }});
  start();
  ASSERT_EQ(pass_starts.size(), 1u) << "a new loop passes at once";
  timers->advance(200s);
  const std::vector<long> want{5000, 20000, 5000, 20000, 60000, 5000, 20000};
  auto g = gaps();
  ASSERT_GE(g.size(), want.size());
  // The seven gaps add up to 135 s, so the 200 s also hold unscripted passes, whose gaps are cut
  // off here.
  g.resize(want.size());
  EXPECT_EQ(g, want);
}

TEST_F(PairLoopTest, OutcomeIsPublishedLoggedAndNotified) {
  varnisk::testing::LogCapture log;
  PassOutcome o;
  o.uploaded = 2;
  o.downloaded = 1;
  o.conflicts = {"c1", "c2"};
  o.errors = {"x: y"};
  o.waiting = true;
  o.read_only = true;
  o.pending = 3;
  script_all({[=] { return passed(o, 5, 4); }});
  start();
  PairRuntime r = runtime();
  // The waiting decision decides the state even though the same outcome also carries conflicts and
  // an error; the error is still published in last_error.
  EXPECT_EQ(r.state, "waiting_decision");
  EXPECT_EQ(r.uploaded, 2u);
  EXPECT_EQ(r.downloaded, 1u);
  EXPECT_EQ(r.pending, 3u);
  EXPECT_EQ(r.pending_deletes, 4u);
  EXPECT_TRUE(r.read_only);
  EXPECT_EQ(r.last_error, "x: y");
  ASSERT_TRUE(r.last_sync);
  EXPECT_EQ(r.last_sync->back(), 'Z');
  EXPECT_EQ(r.watch, "poll-managed");
  // One notice for each of the two conflicts, then one for the held deletions.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0], "sync-conflict:Both copies were kept: c1");
  EXPECT_EQ(notices[2].rfind("sync-delete:", 0), 0u);
  bool logged = false;
  for (const auto& rec : log.records()) {
    logged |= rec.target == "varnisk::sync" && rec.message == "tur: +2 yüklendi, +1 indirildi, 0 taşındı, 0 yerel / 0 uzak silme, 2 çakışma";
  }
  EXPECT_TRUE(logged);

  // Twelve conflicts over several passes: the last ten are listed, and the sums grow.
  for (int i = 0; i < 10; ++i) {
    PassOutcome more;
    more.conflicts = {"n" + std::to_string(i)};
    script.push_back([=] { return passed(more); });
  }
  // The wake-up starts the first of the ten passes without waiting. Each has a conflict and so is
  // followed by 5 s, which puts the tenth at 45 s, within the 60 s below. An unscripted pass
  // follows at 50 s.
  wake->notify_all();
  timers->advance(60s);
  r = runtime();
  ASSERT_EQ(r.conflicts.size(), 10u);
  EXPECT_EQ(r.conflicts.front(), "n0");
  EXPECT_EQ(r.conflicts.back(), "n9");
  EXPECT_EQ(r.uploaded, 2u);
  EXPECT_EQ(r.state, "idle");
  EXPECT_EQ(r.last_error, std::nullopt);
}

// The clause about held deletions is added when there are some: the line expected in
// OutcomeIsPublishedLoggedAndNotified, where held_back is not set, ends with the conflicts.
TEST_F(PairLoopTest, DeletionsHeldBackAreCountedInThePassLine) {
  varnisk::testing::LogCapture log;
  PassOutcome o;
  o.held_back = 2;
  o.pending = 2;
  script_all({[=] { return passed(o); }});
  start();
  EXPECT_TRUE(log.contains(
      "INFO varnisk::sync: tur: +0 yüklendi, +0 indirildi, 0 taşındı, 0 yerel / 0 uzak silme, 0 çakışma, 2 uzak silme bekletildi"))
      << log.text();
}

// A pass that started afresh because its state file was refused says why, for that pass.
TEST_F(PairLoopTest, ARefusedStateFileIsTheLastErrorOfItsPass) {
  PassOutcome o;
  o.errors = {"x: y"};
  script_all({[=] {
                PairPassResult result = passed(o);
                // The refusal takes the place of the outcome's own error "x: y" in last_error, and
                // the next pass, which has neither, clears it.
                result.state_refused = "durum dosyası reddedildi: a link";
                return result;
              },
              [] { return passed({}); }});
  start();
  EXPECT_EQ(runtime().last_error, "durum dosyası reddedildi: a link");
  wake->notify_all();
  timers->advance(60s);
  EXPECT_EQ(runtime().last_error, std::nullopt);
}

TEST_F(PairLoopTest, EveryPublishedStatusIsAnnounced) {
  script_all({[] { return passed(uploaded(1)); }, [] { return failed(hub(net::HubError::Kind::Network)); }});
  start();
  // The upload makes the first wait 5 s, so this reaches exactly the second pass. Each pass gives
  // three announcements; the first of each repeats the state from before, which is empty at the
  // start and "idle" the second time.
  timers->advance(5s);
  // Each wake-up writes the watch text, each pass "syncing" and then its outcome.
  EXPECT_EQ(announced, (std::vector<std::string>{"", "syncing", "idle", "idle", "syncing", "offline"}));
}

// An Http failure is judged by its status: 503 and 429 count as an outage and retry after 10 s,
// while 400 is an error and waits 60 s.
TEST_F(PairLoopTest, FailureTable) {
  struct Case {
    const char* name;
    SyncError error;
    const char* state;
    long wait_ms;
  };
  const std::vector<Case> cases{
      {"401", hub(net::HubError::Kind::Unauthorized), "signed_out", 3600000},
      {"network", hub(net::HubError::Kind::Network), "offline", 10000},
      {"503", hub(net::HubError::Kind::Http, 503), "offline", 10000},
      {"429", hub(net::HubError::Kind::Http, 429), "offline", 10000},
      {"404", hub(net::HubError::Kind::NotFound), "error", 60000},
      {"403", hub(net::HubError::Kind::Forbidden), "error", 60000},
      {"http 400", hub(net::HubError::Kind::Http, 400), "error", 60000},
      {"quota", hub(net::HubError::Kind::Quota), "error", 60000},
      {"local-missing", SyncError::local_missing(), "error", 60000},
      {"remote-missing", SyncError::remote_missing(), "error", 60000},
      {"too-many", SyncError::too_many(), "error", 60000},
      {"io", SyncError::io_error("disk"), "error", 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeLoopTimers>();
    // Every case gets its own clock and record, so no back-off, state or timer of the case before
    // reaches it. They must be replaced before start(), which hands them to the new loop.
    timers = fresh;
    pass_starts.clear();
    record = std::make_shared<SharedSyncRecord>();
    script_all({[e = c.error] { return failed(e); }});
    start();
    EXPECT_EQ(runtime().state, c.state);
    EXPECT_EQ(runtime().last_error, sync_error_text(c.error));
    // Long enough for the longest wait in the table, the hour after a 401.
    timers->advance(std::chrono::hours(2));
    ASSERT_GE(pass_starts.size(), 2u);
    EXPECT_EQ(gaps()[0], c.wait_ms);
    // The loop is stopped and its clock run on before the next case replaces the timers, so it
    // makes no further pass into the shared pass_starts and script.
    loop->stop();
    timers->advance(std::chrono::hours(2));
  }
}

TEST_F(PairLoopTest, OfflineBackOffDoublesAndANormalPassResetsIt) {
  for (int i = 0; i < 7; ++i) script.push_back([] { return failed(hub(net::HubError::Kind::Network)); });
  script.push_back([] { return failed(hub(net::HubError::Kind::NotFound)); });  // leaves the count alone
  script.push_back([] { return failed(hub(net::HubError::Kind::Network)); });
  script.push_back([] { return passed({}); });
  script.push_back([] { return failed(hub(net::HubError::Kind::Network)); });
  start();
  timers->advance(std::chrono::hours(1));
  // The wait is 10 s doubled for each further outage and capped at 300 s: the sixth would be 320 s
  // and becomes 300 s. The 404 waits its own 60 s without touching the count, so the next outage
  // is again at 300 s. After the normal pass and its 20 s the count starts over at 10 s.
  const std::vector<long> want{10000, 20000, 40000, 80000, 160000, 300000, 300000, 60000, 300000, 20000, 10000};
  auto g = gaps();
  ASSERT_GE(g.size(), want.size());
  g.resize(want.size());
  EXPECT_EQ(g, want);
}

// A pass that fails on the local disk says so in the log and backs off like an outage, never
// waiting less than the error wait; the count goes on into a following outage.
TEST_F(PairLoopTest, ALocalWriteFailureIsLoggedAndBacksOff) {
  varnisk::testing::LogCapture log;
  const SyncError full = SyncError::io_error("No space left on device", ENOSPC);
  for (int i = 0; i < 7; ++i) script.push_back([=] { return failed(full); });
  script.push_back([] { return failed(hub(net::HubError::Kind::Network)); });
  script.push_back([] { return passed({}); });
  start();
  EXPECT_EQ(runtime().state, "error");
  EXPECT_EQ(runtime().last_error, "io: No space left on device");
  timers->advance(std::chrono::hours(1));
  // The same doubling with a floor of 60 s: 10, 20 and 40 s become 60 s, then 80 and 160 s stand,
  // and 320 s is capped at 300 s. The network failure is the eighth in the run and so waits 300 s
  // where a first outage would wait 10 s.
  const std::vector<long> want{60000, 60000, 60000, 80000, 160000, 300000, 300000, 300000, 20000};
  auto g = gaps();
  ASSERT_GE(g.size(), want.size());
  g.resize(want.size());
  EXPECT_EQ(g, want);
  std::size_t logged = 0;
  for (const auto& message : log.messages("varnisk::sync"))
    logged += message == "eşitleme turu başarısız: io: No space left on device";
  EXPECT_EQ(logged, 7u);
}

// The three missing-folder failures share one notice. The normal pass between them and the last
// failure allows a new one, and a missing remote folder uses the same tag and the local path as
// its body.
TEST_F(PairLoopTest, RootNoticeOncePerRunOfFailures) {
  for (int i = 0; i < 3; ++i) script.push_back([] { return failed(SyncError::local_missing()); });
  script.push_back([] { return passed({}); });
  script.push_back([] { return failed(SyncError::remote_missing()); });
  start();
  timers->advance(300s);
  EXPECT_EQ(notices, (std::vector<std::string>{"sync-root:/tmp/x", "sync-root:/tmp/x"}));
}

// After 600 s without a normal pass the loop must not retry every second.
TEST_F(PairLoopTest, AFailureBackOffIsNeverShortened) {
  script.push_back([] { return passed({}); });
  script.push_back([this] {
    // Imitates a pass that takes 590 s before it fails, which is why the second gap is 3600 s of
    // wait plus 590 s.
    timers->clock_.advance(590s);
    return failed(hub(net::HubError::Kind::Unauthorized));
  });
  for (int i = 0; i < 5; ++i) script.push_back([] { return failed(hub(net::HubError::Kind::Network)); });
  start(/*watcher=*/true);
  ASSERT_EQ(runtime().watch, "events");
  timers->advance(std::chrono::hours(2));
  const auto g = gaps();
  ASSERT_GE(g.size(), 6u);
  EXPECT_EQ(g[0], 20000);
  EXPECT_EQ(g[1], 3600000 + 590000) << "the signed-out wait stays an hour";
  EXPECT_EQ(g[2], 10000);
  EXPECT_EQ(g[3], 20000);
  EXPECT_EQ(g[4], 40000);
}

TEST_F(PairLoopTest, ALongNormalPassShortensTheNextWaitInEventsMode) {
  script.push_back([this] {
    // With the usual 20 s the next pass would start 610 s after this one's start; in events mode
    // the wait is cut to 10 s, so that it starts at 600 s.
    timers->clock_.advance(590s);
    return passed({});
  });
  start(/*watcher=*/true);
  timers->advance(700s);
  ASSERT_GE(gaps().size(), 1u);
  EXPECT_EQ(gaps()[0], 600000) << "590 s of pass, then 10 s";
}

TEST_F(PairLoopTest, WatcherChangesWaitForAQuietSecondAndTheSpacing) {
  script.push_back([this] {
    timers->clock_.advance(2s);  // spacing 8 s after this pass's start
    return passed({});
  });
  start(/*watcher=*/true);
  ASSERT_TRUE(signal);
  timers->advance(1s);
  // Reports a change the way a watcher would, for a path inside the pair's folder.
  const auto changed = [this] { handle_fs_changes(*signal, "/tmp/x", {}, {platform::FsChange::Kind::Path, "/tmp/x/a.txt"}); };
  changed();
  timers->advance(500ms);
  ASSERT_EQ(pass_starts.size(), 1u) << "not at once";
  // The change came at 3 s, so its quiet second is over at 4 s, but the spacing of four times the
  // 2 s pass holds the next start back until 8 s.
  timers->advance(10s);
  ASSERT_EQ(pass_starts.size(), 2u);
  EXPECT_EQ(gaps()[0], 8000) << "the spacing of 4 x 2 s from the last pass start";

  // Ten saves within three seconds: the pass starts a second after the last one.
  const SteadyTime first_save = timers->now();
  for (int i = 0; i < 10; ++i) {
    changed();
    timers->advance(300ms);
  }
  // The loop moves the clock 300 ms after each save, the last one included, so that step is taken
  // off again.
  const SteadyTime last_save = timers->now() - 300ms;
  timers->advance(20s);
  ASSERT_EQ(pass_starts.size(), 3u);
  EXPECT_GE(pass_starts[2] - last_save, 1s);
  EXPECT_LT(pass_starts[2] - first_save, 10s);
}

TEST_F(PairLoopTest, ContinuingChangesPassAfterTenSeconds) {
  start(/*watcher=*/true);
  // Uneventful passes run at 0, 20 and 40 s, so the next ordinary one is 20 s away. A pass within
  // 11 s of the first change can then come only from the changes.
  timers->advance(40s);  // past the spacing
  const std::size_t before = pass_starts.size();
  const SteadyTime first = timers->now();
  // Changes every 500 ms leave no quiet second, so waiting for one would put the pass off as long
  // as they last. The 40 rounds cover 20 s and stop as soon as a pass has run.
  for (int i = 0; i < 40 && pass_starts.size() == before; ++i) {
    handle_fs_changes(*signal, "/tmp/x", {}, {platform::FsChange::Kind::Path, "/tmp/x/log.txt"});
    timers->advance(500ms);
  }
  ASSERT_EQ(pass_starts.size(), before + 1);
  EXPECT_LE(pass_starts.back() - first, 11s);
}

TEST_F(PairLoopTest, WakeUpDuringAPassIsNotRemembered) {
  script.push_back([this] {
    wake->notify_all();
    return passed({});
  });
  start();
  // One second short of the ordinary 20 s wait: a wake-up kept from the pass would have shown as a
  // second pass by now.
  timers->advance(19s);
  EXPECT_EQ(pass_starts.size(), 1u);
  wake->notify_all();
  timers->drain();
  EXPECT_EQ(pass_starts.size(), 2u) << "a waiting loop passes when woken";
}

TEST_F(PairLoopTest, ADecisionIsUsedByExactlyOnePass) {
  // False stands for refusing the deletions and reaches the pass as Refuse; true reaches it as
  // Apply. The pass that takes the answer removes it from the record, so the second pass gets
  // None.
  record->with([](SyncRecord& r) { r.shared.decisions["p1"] = false; });
  start();
  wake->notify_all();
  timers->drain();
  EXPECT_EQ(decisions, (std::vector<MassDeleteDecision>{MassDeleteDecision::Refuse, MassDeleteDecision::None}));
  EXPECT_FALSE(record->with([](SyncRecord& r) { return r.shared.decisions.contains("p1"); }));
}

TEST_F(PairLoopTest, GlobalPauseAndResume) {
  start();
  global_paused = true;
  // The loop is waiting between passes and takes notice of the changed flag when it is woken, both
  // here and at the resume.
  wake->notify_all();
  timers->drain();
  EXPECT_EQ(runtime().state, "paused");
  timers->advance(3599s);
  EXPECT_EQ(pass_starts.size(), 1u);
  global_paused = false;
  wake->notify_all();
  timers->drain();
  EXPECT_EQ(pass_starts.size(), 2u) << "resuming passes at once";
  EXPECT_EQ(runtime().state, "idle");
}

// A pause reaches the pass under way as a stop does: the pass ends early, the loop reports
// "paused" at once (the wake-up the pause sent came during the pass), and an answer to held
// deletions that pass took is used by the pass after the resume.
TEST_F(PairLoopTest, APauseEndsThePassUnderWayAndItsDecisionWaitsForTheResume) {
  varnisk::testing::LogCapture log;
  record->with([](SyncRecord& r) { r.shared.decisions["p1"] = true; });
  bool cancelled = false;
  script.push_back([&] {
    global_paused = true;
    // Asked after the flag is set and inside the same pass, so it shows that the cancel check
    // reads the pause afresh and not as it was when the pass began.
    cancelled = pass_cancelled();
    return failed(SyncError::stopped());
  });
  start();
  EXPECT_TRUE(cancelled) << "the pass's steps see the pause at once";
  EXPECT_EQ(runtime().state, "paused");
  EXPECT_TRUE(log.contains("eşitleme turu durduruldu: p1"));
  EXPECT_FALSE(log.contains("başarısız")) << "a stopped pass is no failure";
  timers->advance(3599s);
  EXPECT_EQ(pass_starts.size(), 1u);
  global_paused = false;
  wake->notify_all();
  timers->drain();
  EXPECT_EQ(decisions, (std::vector<MassDeleteDecision>{MassDeleteDecision::Apply, MassDeleteDecision::Apply}));
  EXPECT_EQ(runtime().state, "idle");
}

TEST_F(PairLoopTest, StopEndsTheLoopAfterThePassAndReleasesTheWatcher) {
  script.push_back([this] {
    // Stopping inside a pass lets that pass finish and be published; the loop ends after it and
    // leaves no timer behind.
    loop->stop();
    return passed(uploaded(1));
  });
  start(/*watcher=*/true);
  EXPECT_TRUE(loop->ended());
  EXPECT_EQ(runtime().state, "idle") << "the pass was published first";
  EXPECT_EQ(runtime().uploaded, 1u);
  timers->advance(1h);
  EXPECT_EQ(pass_starts.size(), 1u);
  EXPECT_EQ(timers->pending_timers(), 0u);
}

TEST_F(PairLoopTest, StopCancelsThePassUnderWay) {
  bool before_stop = true;
  bool after_stop = false;
  script.push_back([&] {
    // The same function is asked before and after the stop, so the change in its answer comes from
    // the stop alone.
    before_stop = pass_cancelled();
    loop->stop();
    after_stop = pass_cancelled();
    return passed({});
  });
  start();
  EXPECT_FALSE(before_stop);
  EXPECT_TRUE(after_stop) << "the pass's transfers see the stop at once";
  EXPECT_TRUE(loop->ended());
}

TEST_F(PairLoopTest, AStoppedWatcherIsRestartedAfter600Seconds) {
  start(/*watcher=*/true);
  ASSERT_EQ(watcher_starts, 1);
  // A failed watcher does not stop the passes: the loop goes on by its timed waits, and the
  // wake-up within the next 30 s publishes "poll-failed".
  handle_fs_changes(*signal, "/tmp/x", {}, {platform::FsChange::Kind::Failure, "gone"});
  timers->advance(30s);
  EXPECT_EQ(runtime().watch, "poll-failed");
  folder_exists = false;
  timers->advance(600s);
  EXPECT_EQ(watcher_starts, 1) << "not while the folder is missing";
  folder_exists = true;
  // The restart is tried again on a later wake-up once the folder is back, without another 600 s.
  timers->advance(60s);
  EXPECT_EQ(watcher_starts, 2);
  EXPECT_EQ(runtime().watch, "events");
}

// A replaced loop may still be in a pass: its successor waits for its end.
TEST_F(PairLoopTest, ANewLoopWaitsForItsPredecessor) {
  std::shared_ptr<PairLoop> successor;
  script.push_back([&] {
    loop->stop();
    auto old = loop;
    start(false, {}, old);  // the successor starts while the old pass still runs
    // The nested start() has overwritten the loop member, so the successor is kept in a local and
    // the member is set back to the loop whose pass is still running.
    successor = loop;
    loop = old;
    timers->drain();
    EXPECT_EQ(pass_starts.size(), 1u) << "no second pass while the first runs";
    return passed({});
  });
  start();
  timers->drain();
  // The peak shows that the two passes did not overlap; the count below shows that the successor
  // was held back and not dropped.
  EXPECT_EQ(max_running, 1);
  EXPECT_EQ(pass_starts.size(), 2u) << "the successor passes once the old loop has ended";
}

}  // namespace
}  // namespace varnisk::sync
