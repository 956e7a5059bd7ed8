// The sync page commands through the dispatcher, with the manager's loops on a manual
// clock and the headless watcher: the checks of a new pair, the status record, pause,
// remove, wake-up and mass-delete answers, and that only the active account's pairs are
// acted on.
#include <gtest/gtest.h>

#include <deque>

#include "commands/sync_commands.h"
#include "platform/headless/headless_fs_watcher.h"
#include "platform/headless/headless_services.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "support/command_call.h"
#include "sync/fake_loop_timers.h"
#include "sync/sync_scenario.h"
#include "sync/loop/sync_manager.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The active account's server in these tests. Pairs are matched to it as exact text: the last test
// shows that a trailing slash or capitals in the host make it another server.
constexpr const char* kServer = "https://hub.example";

// Runs the sync commands on temporary folders, with a scripted run_pass in place of real
// transfers. A test calls make() first, which builds the state and registers the commands, then
// adds pairs and calls sign_in(); added pairs do not pass before that. Afterwards `passes` tells
// which pairs passed and in what order.
class SyncCommands : public ::testing::Test {
 protected:
  SyncCommands() {
    fs::create_directories(home / "docs");
    fs::create_directories(home / "photos");
    fs::create_directories(home / "Allowed" / "a");
  }

  void make(state::Settings settings = {}, state::Managed managed = {}) {
    // Fills in a server when the settings name none, so a state without a server cannot come from
    // here; the test that needs one builds it itself.
    if (!settings.server) settings.server = kServer;
    state = varnisk::testing::make_state(folder, std::move(settings), std::move(managed));
    sync = std::make_shared<sync::SyncContext>(timers->clock());
    sync->timers = timers;
    sync->watcher = watcher;
    device_name->on_device_name = [] { return std::string("box"); };
    sync->device_name = device_name;
    notice_seam.on_show = [this](const std::string& tag, const std::string&, const std::string&) { notices.push_back(tag); };
    sync->notices = &notice_seam;
    sync->run_pass = [this](const sync::PassRequest& request) {
      // The log holds the pair's id, with a suffix only when the pass carries a decision:
      // "<id>:apply" or "<id>:refuse".
      passes.push_back(request.pair.id + (request.decision == sync::MassDeleteDecision::Apply    ? ":apply"
                                          : request.decision == sync::MassDeleteDecision::Refuse ? ":refuse"
                                                                                                 : ""));
      sync::PairPassResult result;
      result.outcome = sync::PassOutcome{};
      // Kept before the hook runs, so that the hook can ask in the middle of a pass whether that
      // pass has been cancelled.
      pass_cancelled = request.cancelled;
      // The hook runs inside the pass, so commands it calls reach the manager while this pair's
      // loop is busy. It stays set until it returns true, which lets a test skip the passes of
      // other pairs.
      if (during_pass && during_pass(request.pair.id)) during_pass = nullptr;
      // Each pass uses up one queued outcome. With none queued it reports a default outcome, which
      // the status shows as idle.
      if (!outcomes.empty()) {
        result.outcome = outcomes.front();
        outcomes.pop_front();
      }
      return result;
    };
    context = context_over(*state);
    context->env = [this](const char* name) -> std::optional<std::string> {
      // Only HOME is known, and it points into the temporary folder, so the checks on the home
      // folder and on `~` work on that one.
      if (std::string_view(name) == "HOME") return home.string();
      return std::nullopt;
    };
    tray.on_update = [this] { ++tray_updates; };
    register_sync_commands(dispatcher, context);
  }

  // The commands' context over `st`, driving the sync through its front door.
  std::shared_ptr<SyncCommandContext> context_over(state::State& st) {
    // Replaces account_sync as well, so sign_in() and later stops act on the state given here.
    account_sync = std::make_unique<sync::AccountSync>(st, *sync);
    return std::make_shared<SyncCommandContext>(SyncCommandContext{st, *account_sync, timers->clock(), files, tray, {}});
  }

  void sign_in(const std::string& server = kServer) {
    account_sync->start(net::HubApi{server, "t", nullptr}, server);
    // Draining right after the start lets the loops' first passes run before this returns.
    timers->drain();
  }

  Answer call(const std::string& command, core::Json args = core::Json::object()) {
    // The last argument lets the helper drain the fake timers, so the passes that a command causes
    // are already in `passes` when the call returns.
    return varnisk::testing::call_command(dispatcher, {command, std::move(args), "main", std::string(kServer) + "/drive", {}},
                                          [this] { timers->drain(); });
  }
  std::string add(const fs::path& local, const std::string& remote = "ab-12") {
    auto id = call("sync_add", {{"local", local.string()}, {"remoteId", remote}, {"remoteName", "Docs"}});
    // A failed add is reported here and gives an empty id; the calling test goes on.
    EXPECT_TRUE(id.ok()) << id.error();
    return id ? id->get<std::string>() : "";
  }
  AnswerJson status() { return call("sync_status").value(); }
  std::vector<state::SyncPair> pairs() { return state->settings.copy().sync.pairs; }

  varnisk::testing::TempFolder folder;
  // Built from `folder`, which therefore has to be declared first.
  fs::path home = folder / "home";
  std::shared_ptr<testing::FakeLoopTimers> timers = std::make_shared<testing::FakeLoopTimers>();
  std::shared_ptr<platform::HeadlessFsWatcher> watcher = std::make_shared<platform::HeadlessFsWatcher>();
  std::unique_ptr<state::State> state;
  std::shared_ptr<sync::SyncContext> sync;
  std::unique_ptr<sync::AccountSync> account_sync;
  varnisk::testing::FakeTrayRefresh tray;
  std::shared_ptr<SyncCommandContext> context;
  core::AsyncRuntime runtime{1, 1};
  Dispatcher dispatcher{runtime};
  std::vector<std::string> passes;
  std::deque<sync::PassOutcome> outcomes;
  // Runs inside a pass; true when it did its work (it then runs no more).
  std::function<bool(const std::string& id)> during_pass;
  std::function<bool()> pass_cancelled;  // of the pass that runs
  std::vector<std::string> notices;
  varnisk::testing::FakeNotices notice_seam;
  std::shared_ptr<varnisk::testing::FakeDeviceName> device_name = std::make_shared<varnisk::testing::FakeDeviceName>();
  platform::headless::HeadlessFileManager files;
  int tray_updates = 0;
};

TEST_F(SyncCommands, ChecksOfANewPair) {
  state::Settings settings;
  // The first pair is on another server and holds the photos folder; the second is on the active
  // server with remote id 5a5e-1d. They are what the overlap and duplicate rows below run into.
  settings.sync.pairs.push_back({"old1", "https://other.example", (home / "photos").string(), {}, "ff", "P", false, {}});
  settings.sync.pairs.push_back({"old2", kServer, "/nowhere/shared", {}, "5a5e-1d", "S", false, {}});
  make(settings);
  testing::TempFolder::write(home / "file.txt", "x");
  struct Case {
    core::Json args;
    const char* error;
  };
  const std::string docs = (home / "docs").string();
  // Each row breaks one rule. An id of 65 characters is too long (64 is accepted further down), an
  // underscore or a space is not allowed in it, and a drive that is given must not be empty. A
  // relative path or a plain file is no local folder. "photos/../photos" still overlaps, so the
  // resolved folder counts and not its spelling.
  const std::vector<Case> cases{
      {{{"local", docs}, {"remoteId", std::string(65, 'a')}, {"remoteName", "D"}}, "invalid-remote"},
      {{{"local", docs}, {"remoteId", "ab_12"}, {"remoteName", "D"}}, "invalid-remote"},
      {{{"local", docs}, {"remoteId", "ab 12"}, {"remoteName", "D"}}, "invalid-remote"},
      {{{"local", docs}, {"remoteId", "ab"}, {"remoteName", "D"}, {"drive", ""}}, "invalid-remote"},
      {{{"local", "docs"}, {"remoteId", "ab"}, {"remoteName", "D"}}, "invalid-local"},
      {{{"local", (home / "file.txt").string()}, {"remoteId", "ab"}, {"remoteName", "D"}}, "invalid-local"},
      {{{"local", "/"}, {"remoteId", "ab"}, {"remoteName", "D"}}, "too-broad"},
      {{{"local", home.string()}, {"remoteId", "ab"}, {"remoteName", "D"}}, "too-broad"},
      {{{"local", (home / "photos" / "..").string() + "/photos"}, {"remoteId", "ab"}, {"remoteName", "D"}}, "overlap"},
      {{{"local", docs}, {"remoteId", "5a5e-1d"}, {"remoteName", "D"}}, "duplicate"},
      {{{"local", docs}, {"remoteId", "ab"}, {"remoteName", 5}}, "invalid args `remoteName` for command `sync_add`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call("sync_add", c.args);
    ASSERT_FALSE(answer.ok()) << c.args.dump();
    // For the argument of the wrong type only the start of the error is compared, up to the
    // argument's name.
    if (std::string(c.error).starts_with("invalid args")) EXPECT_EQ(answer.error().rfind("invalid args `remoteName`", 0), 0u);
    else EXPECT_EQ(answer.error(), c.error) << c.args.dump();
  }
  // A parent of an existing pair overlaps too, whatever server that pair belongs to.
  fs::create_directories(home / "photos" / "inner");
  // `inner` lies inside the folder of the pair on the other server, so an overlap counts across
  // accounts.
  EXPECT_EQ(call("sync_add", {{"local", (home / "photos" / "inner").string()}, {"remoteId", "ab"}, {"remoteName", "D"}}).error(), "overlap");
  // So does a folder another stored pair has marked as its own (here a copy of it; a bind mount
  // reaches the pair's folder itself by another path), and a stale mark of a pair no longer
  // stored does not.
  const core::Json marked{{"local", (home / "marked").string()}, {"remoteId", "ab"}, {"remoteName", "D"}};
  // The mark is a pair id followed by a line end. "old1" is the id of a stored pair; "removed",
  // written below, belongs to none.
  testing::TempFolder::write(home / "marked" / ".varnisk-sync" / "folder-id", "old1\n");
  EXPECT_EQ(call("sync_add", marked).error(), "overlap");
  EXPECT_EQ(pairs().size(), 2u) << "nothing was stored";
  testing::TempFolder::write(home / "marked" / ".varnisk-sync" / "folder-id", "removed\n");
  auto stale = call("sync_add", marked);
  ASSERT_TRUE(stale.ok()) << stale.error();
  // Taken out again so that the count further down comes to three: the two old pairs and the one
  // added next.
  ASSERT_TRUE(call("sync_remove", {{"id", *stale}}).ok());

  // The values sit at or past a limit. The id has 60 + 4 = 64 characters and is accepted, the name
  // of 300 is cut to 255, and the slash at the end of the path goes when it is made canonical. Of
  // the three ignore patterns only "*.tmp" stays, trimmed: one of the others holds a tab and the
  // other has 201 characters.
  auto id = call("sync_add", {{"local", docs + "/"},
                              {"remoteId", std::string(60, 'a') + "-0F9"},
                              {"remoteName", std::string(300, 'n')},
                              {"drive", "d1"},
                              {"ignore", {"  *.tmp  ", "bad\tline", std::string(201, 'x')}}});
  ASSERT_TRUE(id.ok()) << id.error();
  const auto stored = pairs();
  ASSERT_EQ(stored.size(), 3u);
  const auto& pair = stored.back();
  EXPECT_EQ(*id, pair.id);
  EXPECT_EQ(pair.id.size(), 12u);
  // No character outside the set is found, so the 12 characters are all lowercase hex digits.
  EXPECT_EQ(pair.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(pair.local, fs::canonical(home / "docs").string());
  EXPECT_EQ(pair.server, kServer);
  EXPECT_EQ(pair.remote_name.size(), 255u);
  EXPECT_EQ(pair.drive, "d1");
  EXPECT_EQ(pair.ignore, std::vector<std::string>{"*.tmp"});
  EXPECT_TRUE(fs::exists(state->settings_path)) << "the settings were saved";
}

TEST_F(SyncCommands, DisabledNoServerAndAllowedRoots) {
  state::Managed managed;
  managed.disable_sync = true;
  make({}, managed);
  EXPECT_EQ(call("sync_add", {{"local", (home / "docs").string()}, {"remoteId", "ab"}, {"remoteName", "D"}}).error(), "disabled");

  state::Settings none;
  none.server = std::nullopt;
  state = varnisk::testing::make_state(folder, none);
  context = context_over(*state);
  // Called directly and not through the dispatcher, whose commands were registered with the
  // context that make() built.
  EXPECT_EQ(sync_add(*context, {(home / "docs").string(), "ab", "D", {}, {}}).error(), "no server");

  state::Managed roots;
  roots.sync_allowed_roots = {"~/Allowed"};
  state::Settings s;
  s.server = kServer;
  state = varnisk::testing::make_state(folder, s, roots);
  context = context_over(*state);
  // The new context does not carry over the lookup set by make(), so it is set again. "~/Allowed"
  // then means the Allowed folder in the temporary home, which holds `a` but not `docs`.
  context->env = [this](const char*) -> std::optional<std::string> { return home.string(); };
  EXPECT_EQ(sync_add(*context, {(home / "docs").string(), "ab", "D", {}, {}}).error(), "not-allowed");
  EXPECT_TRUE(sync_add(*context, {(home / "Allowed" / "a").string(), "ab", "D", {}, {}}).ok());
}

TEST_F(SyncCommands, CleanIgnoreList) {
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("p" + std::to_string(i));
  // The first 50 patterns are kept and the rest dropped: of p0 to p59, p49 is the last to stay.
  const auto kept = clean_ignore_list(sixty);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back(), "p49");
  // Spaces at the ends are trimmed, the no-break space before "d" included, and patterns left
  // empty are dropped. A control character (0x7f, or U+0085 as two bytes) drops the whole pattern.
  // 200 characters stay and 201 go. The last literal is split because "d" is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(clean_ignore_list({" a ", "", "   ", "b\x7f", "c\xc2\x85x", std::string(200, 'y'), std::string(201, 'z'), "\xc2\xa0" "d"}),
            (std::vector<std::string>{"a", std::string(200, 'y'), "d"}));
}

TEST_F(SyncCommands, StatusOfRunningPausedAndSignedOutPairs) {
  make();
  const std::string id = add(home / "docs");
  AnswerJson s = status();
  ASSERT_EQ(s["pairs"].size(), 1u);
  EXPECT_EQ(s["pairs"][0]["state"], "signed_out") << "no account session yet";
  EXPECT_TRUE(passes.empty());

  sign_in();
  ASSERT_EQ(passes, std::vector<std::string>{id});
  s = status();
  // The expected names are not in alphabetical order, so this also holds the order in which the
  // status record lists its fields.
  std::vector<std::string> keys;
  for (const auto& [key, value] : s["pairs"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "local", "remote_name", "state", "last_sync", "last_error", "pending",
                                            "conflicts", "uploaded", "downloaded", "pending_deletes", "read_only", "watch"}));
  EXPECT_EQ(s["pairs"][0]["state"], "idle");
  EXPECT_EQ(s["pairs"][0]["watch"], "events");
  EXPECT_EQ(s["paused"], false);
  // The watcher gets the canonical path, which can differ from the one given if the temporary
  // folder is reached through a link.
  EXPECT_EQ(watcher->started(), std::vector<fs::path>{fs::canonical(home / "docs")});

  ASSERT_TRUE(call("sync_pause_all", {{"paused", true}}).ok());
  EXPECT_EQ(tray_updates, 1);
  s = status();
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["pairs"][0]["state"], "paused");
  // An hour goes by on the fake clock and the count stays at the one pass from signing in.
  timers->advance(1h);
  EXPECT_EQ(passes.size(), 1u) << "paused loops do not pass";
  ASSERT_TRUE(call("sync_pause_all", {{"paused", false}}).ok());
  EXPECT_EQ(passes.size(), 2u) << "resuming passes at once";

  // After the session stops, the last runtime values stay.
  account_sync->stop();
  // The loop gives up its watcher while the timers are drained, so the count of running watchers
  // is read only after this.
  timers->drain();
  EXPECT_EQ(watcher->running(), 0u) << "the loop released its watcher";
  // Before the first session the same field said "signed_out".
  EXPECT_EQ(status()["pairs"][0]["state"], "idle");
}

TEST_F(SyncCommands, UpdateRestartsOnlyTheChangedPairAndItsSuccessorWaits) {
  make();
  const std::string a = add(home / "docs");
  const std::string b = add(home / "photos", "cd-34");
  sign_in();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(call("sync_update", {{"id", "nope"}}).error(), "unknown");

  // The ignore list changes while the old loop of `a` is in a pass: the new loop waits.
  timers->advance(20s);
  passes.clear();
  // The update has to arrive while `a` is passing, so the hook answers false for `b` and stays set
  // until the turn of `a` comes.
  during_pass = [&](const std::string& id) {
    if (id != a) return false;
    EXPECT_TRUE(call("sync_update", {{"id", a}, {"ignore", {"*.log"}}}).ok());
    // A pass is logged before the hook runs, so the one under way already counts as 1; a new loop
    // that did not wait would make it 2.
    EXPECT_EQ(std::count(passes.begin(), passes.end(), a), 1) << "no second pass of the pair while one runs";
    return true;
  };
  timers->advance(20s);
  EXPECT_EQ(pairs()[0].ignore, std::vector<std::string>{"*.log"});
  // a's old pass, then b woken by the manager and a's new loop.
  std::map<std::string, int> per_pair;
  for (const auto& p : passes) ++per_pair[p];
  EXPECT_EQ(per_pair[a], 2);
  EXPECT_GE(per_pair[b], 1);
  // One watcher for each pair: the replaced loop of `a` has released its own.
  EXPECT_EQ(watcher->running(), 2u);

  // Only `id`: settings stored unchanged, synchronisation restarted (every waiting loop passes).
  passes.clear();
  ASSERT_TRUE(call("sync_update", {{"id", b}}).ok());
  // Although only `b` was named, `a` passes too.
  EXPECT_EQ(passes.size(), 2u);
}

TEST_F(SyncCommands, RemoveDeletesTheStateFileOnlyAfterTheLoopEnded) {
  make();
  const std::string id = add(home / "docs");
  sign_in();
  const fs::path file = sync::pair_state_file_path(folder / "data" / "sync", id);
  // The state file and the journal are written by the test because the scripted pass writes
  // neither.
  testing::TempFolder::write(file, "{}");
  testing::TempFolder::write(sync::move_journal_path(file), "moves");
  during_pass = [&](const std::string&) {
    // Written during the pass, since a leftover from before would already have been cleared when
    // the pair started. Only the removal can take this one away.
    testing::TempFolder::write(file.string() + ".Ab3dEf9h.tmp", "a save cut short");
    EXPECT_FALSE(pass_cancelled());
    // The command answers while the pass is still running. It cancels the pass and leaves the
    // files to be deleted once the loop has ended.
    EXPECT_TRUE(call("sync_remove", {{"id", id}}).ok());
    EXPECT_TRUE(fs::exists(file)) << "the pass still runs";
    EXPECT_TRUE(pass_cancelled()) << "its transfers end";
    return true;
  };
  // Starts the pass in which the hook removes the pair. By the time this returns, the loop has
  // ended and its files are gone.
  ASSERT_TRUE(call("sync_now").ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(sync::move_journal_path(file))) << "the state's journal of moves went with it";
  EXPECT_FALSE(fs::exists(file.string() + ".Ab3dEf9h.tmp")) << "and the temporary file of a save cut short";
  EXPECT_FALSE(sync->record->with([&](sync::SyncRecord& r) { return r.shared.runtime.contains(id); }))
      << "the ended loop's status went with it";
  EXPECT_TRUE(pairs().empty());
  EXPECT_TRUE(status()["pairs"].empty());
  // An id that is not stored counts as already removed, whereas sync_update answers "unknown" for
  // one.
  EXPECT_TRUE(call("sync_remove", {{"id", "unknown"}}).ok());
}

// A save cut short leaves its temporary file beside the state; the pair's start removes its own
// (only the names its saves make, only files, never through a link), and nothing else.
TEST_F(SyncCommands, APairsStartRemovesTheTemporaryFilesOfItsCutShortSaves) {
  make();
  const std::string id = add(home / "docs");
  const fs::path file = sync::pair_state_file_path(folder / "data" / "sync", id);
  // Gives a path next to the state file whose name starts with the state file's full name, as the
  // temporary files of its saves do.
  const auto beside = [&](const std::string& suffix) { return fs::path(file.string() + suffix); };
  testing::TempFolder::write(beside(".Ab3dEf9h.tmp"), "a cut-short save");
  testing::TempFolder::write(file, "{}");
  testing::TempFolder::write(sync::move_journal_path(file), "moves");
  testing::TempFolder::write(beside(".keep.tmp"), "not a name the saves make");
  testing::TempFolder::write(file.parent_path() / "other.json.Ab3dEf9h.tmp", "another pair's");
  testing::TempFolder::write(folder / "target", "outside");
  // The name has the same form as the temporary file above, so what keeps this entry is that it is
  // a link. Both the link and its target have to be there afterwards.
  fs::create_symlink(folder / "target", beside(".Zz9zZz9z.tmp"));
  // The files have to be in place before this, because signing in is what starts the pair and its
  // clearing up.
  sign_in();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_FALSE(fs::exists(beside(".Ab3dEf9h.tmp")));
  for (const auto& kept : {file, sync::move_journal_path(file), beside(".keep.tmp"),
                           file.parent_path() / "other.json.Ab3dEf9h.tmp"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(beside(".Zz9zZz9z.tmp")));
  EXPECT_EQ(testing::TempFolder::read(folder / "target"), "outside");
}

TEST_F(SyncCommands, TheSyncTellsTheTrayWhenItsStatusesChange) {
  make();
  std::string id;
  // At each tell: whether the pair's status was in the record.
  std::vector<bool> told;
  // Looks into the record at the moment of each tell, so it catches a tell that comes before the
  // change it announces. `id` is captured by reference because it is known only after the pair is
  // added.
  tray.on_inputs_changed = [&] {
    told.push_back(sync->record->with([&](sync::SyncRecord& r) { return r.shared.runtime.contains(id); }));
  };
  // make() gives the tray to the commands but not to the sync itself, so it is connected here
  // before the loop starts.
  sync->tray = &tray;
  id = add(home / "docs");
  sign_in();
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back()) << "the loop published its status";
  // Forgets the tells from the start, so that the last entry below can only come from the removal.
  told.clear();
  ASSERT_TRUE(call("sync_remove", {{"id", id}}).ok());
  ASSERT_FALSE(told.empty());
  EXPECT_FALSE(told.back()) << "the last tell comes once the removed pair's status went";
}

TEST_F(SyncCommands, OnlyTheActiveAccountsPairsAreActedOn) {
  state::Settings settings;
  fs::create_directories(folder / "other");
  settings.sync.pairs.push_back({"theirs", "https://other.example", (folder / "other").string(), {}, "ab", "O", false, {}});
  make(settings);
  sign_in();
  // For a pair of another account the commands differ in their answer but not in their effect.
  // Update says "unknown" and opening says "none", while remove and the delete decision succeed
  // without changing anything, and the status leaves the pair out.
  EXPECT_EQ(call("sync_update", {{"id", "theirs"}, {"paused", true}}).error(), "unknown");
  EXPECT_FALSE(pairs()[0].paused);
  ASSERT_TRUE(call("sync_remove", {{"id", "theirs"}}).ok());
  EXPECT_EQ(pairs().size(), 1u);
  ASSERT_TRUE(call("sync_resolve_deletes", {{"id", "theirs"}, {"apply", true}}).ok());
  EXPECT_TRUE(sync->record->with([](sync::SyncRecord& r) { return r.shared.decisions.empty(); }));
  EXPECT_EQ(call("open_sync_folder", {{"id", "theirs"}}).error(), "none");
  EXPECT_TRUE(status()["pairs"].empty());
  EXPECT_TRUE(passes.empty()) << "no loop for another account's pair";
}

TEST_F(SyncCommands, ADecisionIsKeptOnlyForAPairThatWaits) {
  make();
  const std::string id = add(home / "docs");
  sign_in();
  ASSERT_TRUE(call("sync_resolve_deletes", {{"id", id}, {"apply", true}}).ok());
  EXPECT_EQ(passes.back(), id) << "woken, but without a decision: nothing was held";

  sync::PassOutcome held;
  // Makes the next pass report that it holds deletions back. It is queued now and used by the pass
  // that sync_now starts.
  held.waiting = true;
  outcomes.push_back(held);
  ASSERT_TRUE(call("sync_now").ok());
  EXPECT_EQ(status()["pairs"][0]["state"], "waiting_decision");
  EXPECT_EQ(notices, std::vector<std::string>{"sync-delete"});
  ASSERT_TRUE(call("sync_resolve_deletes", {{"id", id}, {"apply", true}}).ok());
  EXPECT_EQ(passes.back(), id + ":apply");
  // The pass with the decision found no queued outcome and reported the default one, so the wait
  // is over.
  EXPECT_EQ(status()["pairs"][0]["state"], "idle");
  ASSERT_TRUE(call("sync_now").ok());
  EXPECT_EQ(passes.back(), id) << "a decision is used once";
}

// The pair's passes are the engine's, on a real folder against the fake drive, with the pair's
// state file: the drive trashing most of the pair moves nothing here until the user answers,
// and the answer "delete" moves exactly the items the status showed as held.
TEST_F(SyncCommands, TheDrivesMassDeletionWaitsForTheAnswerWhichMovesExactlyWhatWasShown) {
  make();
  sync_testing::SyncScenario pair;
  // Takes the place of the scripted pass set by make(), and has to do so before signing in, which
  // starts the first pass.
  sync->run_pass = [&](const sync::PassRequest& request) {
    // Files written to the real disk carry the real time. With its clock a minute ahead of that,
    // the engine sees even the newest of them as about a minute old.
    pair.clock.set_wall(std::chrono::system_clock::now() + std::chrono::minutes(1));
    sync::PassServices services{pair.drive, *pair.fs, pair.clock, pair.up, pair.down, pair.pacer, {}, {},
                                request.cancelled};
    return sync::run_pair_pass(request.state_file, services,
                               sync::pair_inputs_for(request.pair, state->managed, request.device_name, 0,
                                                     request.decision));
  };
  // Gives names of equal length, from f1000 for 0 to f1089 for 89.
  const auto name = [](int i) { return "f" + std::to_string(1000 + i); };
  for (int i = 0; i < 90; ++i) pair.write_local(name(i), "c" + std::to_string(i));
  const std::string id = add(pair.root(), pair.drive.root_id());
  sign_in();
  // The first pass has sent all 90 local files to the drive.
  ASSERT_EQ(pair.drive.tree().size(), 90u);

  // 81 of the 90 files go to the drive's trash, f1000 to f1080, which leaves 9.
  for (int i = 0; i < 81; ++i) pair.drive.trash(*pair.drive.id_at(name(i)));
  // The second round shows that another pass without an answer still moves nothing and keeps the
  // same 81 items held, and that the notice is given again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(call("sync_now").ok());
    EXPECT_EQ(status()["pairs"][0]["state"], "waiting_decision");
    EXPECT_EQ(status()["pairs"][0]["pending_deletes"], 81);
    EXPECT_EQ(pair.local_tree().size(), 90u) << "nothing moves before the answer";
    EXPECT_TRUE(pair.trash().empty());
  }
  EXPECT_EQ(notices, (std::vector<std::string>{"sync-delete", "sync-delete"}));

  // Five more go, f1081 to f1085, which no status has shown yet. The answer below must not cover
  // them.
  for (int i = 81; i < 86; ++i) pair.drive.trash(*pair.drive.id_at(name(i)));  // after the answer was shown
  ASSERT_TRUE(call("sync_resolve_deletes", {{"id", id}, {"apply", true}}).ok());
  std::set<std::string> moved;
  for (const auto& [path, content] : pair.trash()) moved.insert(path);
  std::set<std::string> shown;
  for (int i = 0; i < 81; ++i) shown.insert(name(i));
  EXPECT_EQ(moved, shown);
  // 90 - 81 = 9 files stay here, although the drive has only 4 left by now.
  EXPECT_EQ(pair.local_tree().size(), 9u);
  EXPECT_EQ(status()["pairs"][0]["state"], "idle");
  EXPECT_EQ(status()["pairs"][0]["pending_deletes"], 0);

  ASSERT_TRUE(call("sync_now").ok());
  // 81 + 5 = 86. Five of the remaining nine files are few enough to go without a question, and the
  // 4 left match the drive.
  EXPECT_EQ(pair.trash().size(), 86u) << "the later ones go as any deletion does";
  EXPECT_EQ(pair.local_tree(), pair.drive.tree());
}

TEST_F(SyncCommands, OpenSyncFolder) {
  make();
  // Without any pair there is nothing to open. Once one is stored, a call without an id opens that
  // pair's folder, just as naming it does.
  EXPECT_EQ(call("open_sync_folder").error(), "none");
  const std::string id = add(home / "docs");
  ASSERT_TRUE(call("open_sync_folder").ok());
  ASSERT_TRUE(call("open_sync_folder", {{"id", id}}).ok());
  EXPECT_EQ(files.revealed, (std::vector<fs::path>{fs::canonical(home / "docs"), fs::canonical(home / "docs")}));
}

TEST(SyncManager, WhichPairsRunAndTheBandwidthLimits) {
  varnisk::testing::TempFolder folder;
  auto timers = std::make_shared<testing::FakeLoopTimers>();
  struct LimitCase {
    std::optional<std::uint32_t> cap;
    std::uint32_t user;
    std::uint32_t want;
  };
  // The rows read managed cap, user limit, expected limit. The lower of the two wins, but 0 sets
  // no limit: 500 with 0 gives 500, 500 with 200 gives 200, and 0 with 800 gives 800. Without a
  // managed cap the user's 300 stands.
  for (const auto& c : std::vector<LimitCase>{{500, 0, 500}, {500, 800, 500}, {500, 200, 200}, {0, 800, 800}, {std::nullopt, 300, 300}}) {
    state::Managed managed;
    managed.sync_max_up_kbps = c.cap;
    managed.sync_max_down_kbps = c.cap;
    state::Settings settings;
    settings.sync.up_kbps = c.user;
    settings.sync.down_kbps = c.user;
    auto st = varnisk::testing::make_state(folder, settings, managed);
    sync::SyncContext ctx(timers->clock());
    // No account is installed here, and the bandwidth limits are set all the same.
    sync::start_sync_manager(*st, ctx);
    EXPECT_EQ(ctx.up.kbps(), c.want);
    EXPECT_EQ(ctx.down.kbps(), c.want);
  }

  state::Settings settings;
  settings.server = kServer;
  for (const char* server : {kServer, "https://hub.example/", "https://HUB.example"}) {
    // The id comes from the number of pairs before the push, so they are p0, p1 and p2, and only
    // p0 has the server spelt exactly as the account does.
    settings.sync.pairs.push_back({std::string("p") + std::to_string(settings.sync.pairs.size()), server,
                                   (folder / "x").string(), {}, "ab", "X", false, {}});
  }
  for (const bool disabled : {false, true}) {
    state::Managed managed;
    managed.disable_sync = disabled;
    // Turning the watcher off by management is what makes the running pair report "poll-managed"
    // below.
    managed.sync_watcher = false;
    auto st = varnisk::testing::make_state(folder, settings, managed);
    sync::SyncContext ctx(timers->clock());
    ctx.timers = timers;
    int passes = 0;
    ctx.run_pass = [&](const sync::PassRequest&) {
      ++passes;
      sync::PairPassResult r;
      r.outcome = sync::PassOutcome{};
      return r;
    };
    // The account is installed before the manager starts, because the manager picks the pairs to
    // run by the account's server.
    sync::install_sync_account(ctx, kServer, net::HubApi{kServer, "t", nullptr});
    sync::start_sync_manager(*st, ctx);
    timers->drain();
    EXPECT_EQ(passes, disabled ? 0 : 1) << "only the exact server's pair runs";
    const auto statuses = sync::sync_pair_statuses(*st, ctx);
    // The pair is listed even when sync is disabled and no loop runs for it.
    ASSERT_EQ(statuses.pairs.size(), 1u);
    EXPECT_EQ(statuses.pairs[0].id, "p0");
    if (!disabled) {
      EXPECT_EQ(statuses.pairs[0].runtime.watch, "poll-managed");
      sync::start_sync_manager(*st, ctx);  // nothing changed: no new loop, every loop passes once
      timers->drain();
      EXPECT_EQ(passes, 2);
      EXPECT_EQ(ctx.record->with([](sync::SyncRecord& r) { return r.loops.size(); }), 1u);
    }
    // The timers outlive this round but the state and the context do not, so the loops are stopped
    // and drained before those two go out of scope.
    sync::stop_account_sync(ctx);
    timers->drain();
  }
}

}  // namespace
}  // namespace varnisk::commands
