/*
 * Drives SessionControl through starts, stops and resumes, with fakes in place of the HTTP
 * clients, the sync, the tray and the event connection. A start builds its clients, places a
 * session in the slot and hands it to the connection and sync fakes, whose callbacks record what
 * arrived. The rules checked are that a new start stops the session before it, that a failed start
 * leaves nothing running, and that starts never interleave. One test runs two starts on two
 * threads, so the shared counters are atomic or guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/credential_store.h"
#include "session/session_control.h"
#include "net/hub_api.h"
#include "support/bounded_wait.h"
#include "support/log_capture.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/thread_waits.h"

using namespace varnisk;
using namespace std::chrono_literals;

namespace {

// Builds clients (none real: sessions here never send) unless told to refuse;
// tells how many builds have begun.
class FakeClients {
 public:
  std::atomic<int> builds{0};
  std::atomic<bool> refuse{false};

  // The returned function keeps a pointer to this object, so the FakeClients must outlive every
  // SessionControl that was given it.
  session::ClientFactory factory() {
    return [this](bool) -> Result<net::HttpClientHandle> {
      // Counted before the refusal is checked, so a refused build counts as well and a waiting
      // test sees the attempt at once.
      ++builds;
      if (refuse) return fail("no client");
      return net::HttpClientHandle{};
    };
  }
};

}  // namespace

namespace {

// Wires a SessionControl to recording fakes. `control` is declared last so that it is destroyed
// first, while the fakes it refers to still exist.
struct SessionRig {
  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state = varnisk::testing::make_state(folder);
  FakeClients clients;
  std::mutex mutex;
  std::vector<std::string> sync_servers;
  int sync_stops = 0;
  int stops_announced = 0;
  // Looked up at each connection start, so a test can set it after the rig is built; left empty,
  // it is skipped.
  std::function<void(const std::shared_ptr<session::AccountSession>&)> on_connection;
  varnisk::testing::FakeSyncControl sync;
  varnisk::testing::FakeTrayRefresh tray;
  varnisk::testing::FakeEventConnections connections;
  std::unique_ptr<session::SessionControl> control;

  SessionRig() {
    connections.on_start = [this](auto s) {
      if (on_connection) on_connection(s);
    };
    sync.on_start = [this](net::HubApi hub, const std::string& server) {
      std::lock_guard lock(mutex);
      sync_servers.push_back(server);
      EXPECT_EQ(hub.base + "/", server.back() == '/' ? server : server + "/");
    };
    sync.on_stop = [this] {
      std::lock_guard lock(mutex);
      ++sync_stops;
    };
    tray.on_inputs_changed = [this] {
      std::lock_guard lock(mutex);
      ++stops_announced;
    };
    control = std::make_unique<session::SessionControl>(*state, clients.factory(), sync, tray, connections);
  }
  // Gives the base address, which has no trailing slash, or an empty text when no session is
  // running.
  std::string running_server() {
    auto s = control->slot().running.copy();
    return s ? s->hub.base : "";
  }
};

}  // namespace

TEST(SessionControl, StartsCountGenerationsAndNameFilesByTheAddressAsGiven) {
  SessionRig rig;
  std::vector<std::shared_ptr<session::AccountSession>> started;
  rig.on_connection = [&](auto s) { started.push_back(s); };
  rig.control->start_account_session("https://hub.example", "t1", "u1");
  rig.control->start_account_session("https://hub.example/", "t1", "u1");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]->generation, 1u);
  EXPECT_EQ(started[1]->generation, 2u);
  EXPECT_EQ(started[0]->signal->value(), core::StopSignal::kStopped);  // replaced: told to stop
  // A running session's signal holds its own generation, here 2, and changes to `kStopped` once it
  // is replaced or stopped.
  EXPECT_EQ(started[1]->signal->value(), 2u);
  // Both starts mean the same server and user, yet the slash changes the file name, because the
  // address goes into the name as it was typed.
  EXPECT_NE(started[0]->cursor_path, started[1]->cursor_path);
  // The exact name is pinned: a change in how it is derived would leave cursor files already on
  // disk unread.
  EXPECT_EQ(started[0]->cursor_path, rig.folder / "data" / "cursor-d8596f8429901e45.json");
  EXPECT_EQ(started[0]->avatar_dir.filename().string().substr(0, 8), "avatars-");

  // Set by hand because the fake connection never reports a state; otherwise the `idle` below
  // would not show that the stop wrote it.
  rig.state->conn_state.set(state::ConnState::connected);
  rig.control->stop_account_session();
  EXPECT_EQ(rig.control->slot().running.copy(), nullptr);
  EXPECT_EQ(started[1]->signal->value(), core::StopSignal::kStopped);
  EXPECT_EQ(rig.state->conn_state.copy(), state::ConnState::idle);
  rig.control->stop_account_session();  // nothing running: still fine
}

TEST(SessionControl, AFailedClientBuildLeavesNoSessionAndStopsTheOldSync) {
  SessionRig rig;
  varnisk::testing::LogCapture log;
  rig.control->start_account_session("https://a.example", "t", "u");
  rig.clients.refuse = true;
  rig.control->start_account_session("https://b.example", "t", "u");
  EXPECT_EQ(rig.control->slot().running.copy(), nullptr);
  // One stop in all: the first start, which got its clients, did not stop the sync, and the
  // refused one did.
  EXPECT_EQ(rig.sync_stops, 1);
  EXPECT_EQ(rig.sync_servers, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(std::ranges::count(log.lines(), "WARN varnisk::app: HTTP istemcisi kurulamadı"), 1) << log.text();
}

TEST(SessionControl, EveryStopIsAnnouncedForWhatTheTrayShows) {
  SessionRig rig;
  rig.control->start_account_session("https://a.example", "t", "u");  // stops nothing, and says so
  rig.state->conn_state.set(state::ConnState::connected);
  rig.clients.refuse = true;
  rig.control->start_account_session("https://b.example", "t", "u");  // a failed start: idle, no session
  EXPECT_EQ(rig.state->conn_state.copy(), state::ConnState::idle);
  // One announcement for each start, including the first, which had nothing to stop. The explicit
  // stop below adds the third although no session is left.
  EXPECT_EQ(rig.stops_announced, 2);
  rig.control->stop_account_session();
  EXPECT_EQ(rig.stops_announced, 3);
}

TEST(SessionControl, OverlappingStartsRunOneAfterTheOther) {
  SessionRig rig;
  // Declared outside the callback so that it can be joined after A's start has returned. Joining
  // inside the callback would deadlock, since B waits there for A to finish.
  varnisk::testing::BoundedThread second;
  std::atomic<pid_t> second_thread{0};
  bool overlapped = false;
  rig.on_connection = [&](const std::shared_ptr<session::AccountSession>& s) {
    // B's own start reaches this callback too; without the return it would launch yet another
    // thread.
    if (s->hub.base != "https://a.example") return;
    // While A is half-way (its two clients built), B starts; B must not get in before A is done:
    // it either builds a client of its own (it got in) or waits on A's lock, whichever comes first.
    second = varnisk::testing::BoundedThread([&] {
      second_thread = varnisk::testing::this_thread_id();
      rig.control->start_account_session("https://b.example", "t", "u");
    });
    ASSERT_TRUE(varnisk::testing::wait_until([&] {
      // A has built two clients, so a third build can only be B's. The thread id is still 0 until
      // B runs, and must be known before its lock state can be asked for.
      return rig.clients.builds >= 3 || (second_thread != 0 && varnisk::testing::waits_on_a_lock(second_thread));
    }));
    overlapped = rig.clients.builds >= 3;
  };
  rig.control->start_account_session("https://a.example", "t", "u");
  second.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(rig.running_server(), "https://b.example");
  EXPECT_EQ(rig.sync_servers.back(), "https://b.example");  // sync follows the session that runs
}

TEST(SessionControl, ResumeNeedsTokenAndUserId) {
  struct Case {
    const char* what;
    bool token;
    std::optional<std::string> user_id;
    bool has_account;
    bool runs;
  } cases[] = {
      {"everything stored", true, "u1", true, true},
      {"no token", false, "u1", true, false},
      {"no user id", true, std::nullopt, true, false},
      {"no account entry", true, "u1", false, false},
  };
  // Each case has its own folder, State and keyring, so a token or account from one row cannot
  // make the next one run.
  for (const auto& c : cases) {
    varnisk::testing::TempFolder folder;
    state::Settings settings;
    settings.server = "https://hub.example";
    if (c.has_account) settings.accounts = {{"https://hub.example", c.user_id, {}, {}}};
    state::StateInit init;
    init.settings = settings;
    init.settings_path = folder / "settings.json";
    init.data_dir = folder / "data";
    init.secrets = platform::make_credential_store(platform::make_memory_keyring(), folder.path());
    state::State state(std::move(init));
    if (c.token) {
      ASSERT_TRUE(state.secrets->secret_set("https://hub.example", "tok"));
    }
    FakeClients clients;
    varnisk::testing::FakeSyncControl sync;
    varnisk::testing::FakeTrayRefresh tray;
    varnisk::testing::FakeEventConnections connections;
    session::SessionControl control(state, clients.factory(), sync, tray, connections);
    control.resume_active_session();
    EXPECT_EQ(control.slot().running.copy() != nullptr, c.runs) << c.what;
  }
}
