#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/credential_store.h"
#include "session/session_control.h"
#include "support/log_capture.h"
#include "support/state_fixture.h"

using namespace varnisk;
using namespace std::chrono_literals;

namespace {

class FakeAccess final : public session::HubAccess {
 public:
  FakeAccess(std::string base, std::string token) : base_(std::move(base)), token_(std::move(token)) {}
  const std::string& base() const override { return base_; }
  const std::string& token() const override { return token_; }
  Result<session::MeUser> me() override { return session::MeUser{"u", ""}; }
  void logout() override {}

 private:
  std::string base_, token_;
};

// Builds access for any server but those named in `refuse`; tells who is connecting.
class FakeConnector final : public session::HubConnector {
 public:
  std::mutex mutex;
  std::condition_variable entered_cv;
  std::vector<std::string> entered;
  std::set<std::string> refuse;

  Result<std::shared_ptr<session::HubAccess>> connect(std::string_view server, std::string_view token,
                                                      bool) override {
    {
      std::lock_guard lock(mutex);
      entered.emplace_back(server);
    }
    entered_cv.notify_all();
    if (refuse.count(std::string(server))) return fail("no client");
    return std::shared_ptr<session::HubAccess>(std::make_shared<FakeAccess>(std::string(server), std::string(token)));
  }
  bool wait_for_entry(const std::string& server, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return entered_cv.wait_for(lock, limit, [&] { return std::count(entered.begin(), entered.end(), server) > 0; });
  }
};

struct SessionRig {
  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state = varnisk::testing::make_state(folder);
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::mutex mutex;
  std::vector<std::string> sync_servers;
  int sync_stops = 0;
  std::function<void(const std::shared_ptr<session::AccountSession>&)> on_connection;
  std::unique_ptr<session::SessionControl> control;

  SessionRig() {
    session::SessionHooks hooks;
    hooks.start_connection = [this](auto s) {
      if (on_connection) on_connection(s);
    };
    hooks.start_sync = [this](auto hub, const std::string& server) {
      std::lock_guard lock(mutex);
      sync_servers.push_back(server);
      EXPECT_EQ(hub->base(), server);
    };
    hooks.stop_sync = [this] {
      std::lock_guard lock(mutex);
      ++sync_stops;
    };
    control = std::make_unique<session::SessionControl>(*state, connector, hooks);
  }
  std::string running_server() {
    auto s = state->session.copy();
    return s ? s->hub->base() : "";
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
  EXPECT_EQ(started[0]->signal->value(), session::SessionSignal::kStopMark);  // replaced: told to stop
  EXPECT_EQ(started[1]->signal->value(), 2u);
  EXPECT_NE(started[0]->cursor_path, started[1]->cursor_path);
  EXPECT_EQ(started[0]->cursor_path, rig.folder / "data" / "cursor-d8596f8429901e45.json");
  EXPECT_EQ(started[0]->avatar_dir.filename().string().substr(0, 8), "avatars-");

  rig.state->conn_state.set(state::ConnState::connected);
  rig.control->stop_account_session();
  EXPECT_EQ(rig.state->session.copy(), nullptr);
  EXPECT_EQ(started[1]->signal->value(), session::SessionSignal::kStopMark);
  EXPECT_EQ(rig.state->conn_state.copy(), state::ConnState::idle);
  rig.control->stop_account_session();  // nothing running: still fine
}

TEST(SessionControl, AFailedClientBuildLeavesNoSessionAndStopsTheOldSync) {
  SessionRig rig;
  varnisk::testing::LogCapture log;
  rig.control->start_account_session("https://a.example", "t", "u");
  rig.connector->refuse.insert("https://b.example");
  rig.control->start_account_session("https://b.example", "t", "u");
  EXPECT_EQ(rig.state->session.copy(), nullptr);
  EXPECT_EQ(rig.sync_stops, 1);
  EXPECT_EQ(rig.sync_servers, std::vector<std::string>{"https://a.example"});
  int warnings = 0;
  for (const auto& r : log.records()) warnings += r.message == "HTTP istemcisi kurulamadı";
  EXPECT_EQ(warnings, 1);
}

TEST(SessionControl, OverlappingStartsRunOneAfterTheOther) {
  SessionRig rig;
  std::thread second;
  bool overlapped = false;
  rig.on_connection = [&](const std::shared_ptr<session::AccountSession>& s) {
    if (s->hub->base() != "https://a.example") return;
    // While A is half-way, B starts; B must not get in before A is done.
    second = std::thread([&] { rig.control->start_account_session("https://b.example", "t", "u"); });
    overlapped = rig.connector->wait_for_entry("https://b.example", 100ms);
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
    session::SessionControl control(state, std::make_shared<FakeConnector>(), {});
    control.resume_active_session();
    EXPECT_EQ(state.session.copy() != nullptr, c.runs) << c.what;
  }
}
