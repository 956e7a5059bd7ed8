// What the event stream of a session does to the program: the connection state
// and its announcement, which task still counts as current, and the sign-out of
// a refused session (token, slot, sync, one notice, relink).
#include "session/event_connection.h"

#include <gtest/gtest.h>

#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "platform/credential_store.h"
#include "platform/headless/headless_notifications.h"
#include "state/texts.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::session {
namespace {

// Each test gets a real State over an in-memory keyring, with the pages and the sync control
// replaced by fakes whose callbacks record or count what the session code asks of them.
struct Rig {
  Rig() {
    state::StateInit init;
    // The trailing slash is deliberate. The sessions below name the same server without it, so
    // they pass as current only if the comparison treats both spellings as one server.
    init.settings.server = "https://hub.example/";
    init.settings_path = folder / "config" / "settings.json";
    init.data_dir = folder / "data";
    init.log_dir = folder / "data" / "logs";
    init.secrets = platform::make_credential_store(platform::make_memory_keyring(), folder / "config");
    state = std::make_unique<state::State>(std::move(init));
    center = std::make_unique<notify::NotificationCenter>(*state);
    // The toast backend shares `notices` with the rig, so a test can read back what was shown. The
    // members declared further down are already built here, because the constructor body runs
    // after all member initializers.
    center->notifier.set(std::make_shared<notify::Notifier>(
        std::make_shared<notify::DesktopToastBackend>(notices, nullptr), core::system_clock()));
    pages->on_announce_state = [this](state::ConnState s) { announced.push_back(s); };
    services.pages = pages;
    sync->on_stop = [this] { ++sync_stops; };
    services.sync = sync;
    pages->on_relink_main_window = [this] { ++relinks; };
  }
  // The session is only built, not placed in the slot; a test that needs it running must call
  // `slot.running.set` itself.
  std::shared_ptr<AccountSession> session_for(const std::string& server) {
    auto s = std::make_shared<AccountSession>();
    s->hub = net::new_hub_api(server, "t", nullptr);
    s->server = server;
    s->user_id = "me";
    return s;
  }

  varnisk::testing::TempFolder folder;
  // The scope refers to the rig's own slot, which is why a flag set through `rig.slot` is seen,
  // and cleared, by the functions under test.
  SessionScope scope() { return {*state, slot, *center}; }

  // The notification center is built on `*state`, so the state is declared first and therefore
  // destroyed after it.
  std::unique_ptr<state::State> state;
  SessionSlot slot;
  std::unique_ptr<notify::NotificationCenter> center;
  std::shared_ptr<platform::HeadlessNotifications> notices = std::make_shared<platform::HeadlessNotifications>();
  EventConnectionServices services;
  std::vector<state::ConnState> announced;
  int sync_stops = 0;
  std::shared_ptr<varnisk::testing::FakeSyncControl> sync = std::make_shared<varnisk::testing::FakeSyncControl>();
  int relinks = 0;
  std::shared_ptr<varnisk::testing::FakeConnectionPages> pages =
      std::make_shared<varnisk::testing::FakeConnectionPages>();
};

TEST(EventConnection, EveryStateIsAnnouncedAndConnectedClearsTheExpiryFlag) {
  Rig rig;
  rig.slot.expiry_notice_shown = true;
  set_connection_state(rig.scope(), state::ConnState::connecting, rig.services);
  // An attempt to connect proves nothing about the session yet, so the flag must survive
  // `connecting`.
  EXPECT_TRUE(rig.slot.expiry_notice_shown);
  set_connection_state(rig.scope(), state::ConnState::connected, rig.services);
  // Repeating the same state is still announced: three calls give three entries, although the
  // state changed only twice.
  set_connection_state(rig.scope(), state::ConnState::connected, rig.services);
  EXPECT_FALSE(rig.slot.expiry_notice_shown);
  EXPECT_EQ(rig.state->conn_state.copy(), state::ConnState::connected);
  EXPECT_EQ(rig.announced, (std::vector{state::ConnState::connecting, state::ConnState::connected,
                                        state::ConnState::connected}));
}

TEST(EventConnection, OnlyTheSessionInTheSlotOnItsOwnServerIsCurrent) {
  Rig rig;
  const auto mine = rig.session_for("https://hub.example");
  EXPECT_FALSE(session_still_current(rig.scope(), mine));  // not in the slot
  rig.slot.running.set(mine);
  EXPECT_TRUE(session_still_current(rig.scope(), mine));
  rig.state->settings.with([](state::Settings& s) { s.server = "https://other.example"; });
  EXPECT_FALSE(session_still_current(rig.scope(), mine));  // the effective server moved on
  rig.state->settings.with([](state::Settings& s) { s.server = "https://hub.example"; });
  // The server is set back first, so the refusal that follows comes from the slot alone. The new
  // session has the same server and user id, which shows that identity is the object and not its
  // contents.
  rig.slot.running.set(rig.session_for("https://hub.example"));
  EXPECT_FALSE(session_still_current(rig.scope(), mine));  // replaced by a new start
}

TEST(EventConnection, SignOutEmptiesOnlyItsOwnSlotAndShowsTheNoticeOnce) {
  Rig rig;
  // The token is stored under the address with the slash while the session carries it without, and
  // the sign-out must still find and delete it.
  ASSERT_TRUE(rig.state->secrets->secret_set("https://hub.example/", "token-1"));
  const auto mine = rig.session_for("https://hub.example");
  rig.slot.running.set(mine);

  sign_out_invalid_session(rig.scope(), mine, rig.services);
  EXPECT_EQ(rig.state->conn_state.copy(), state::ConnState::signed_out);
  EXPECT_EQ(rig.state->secrets->secret_get("https://hub.example/"), std::nullopt);
  EXPECT_EQ(rig.slot.running.copy(), nullptr);
  EXPECT_EQ(rig.sync_stops, 1);
  EXPECT_EQ(rig.relinks, 1);
  ASSERT_EQ(rig.notices->shown().size(), 1u);
  EXPECT_EQ(rig.notices->shown()[0].summary, state::localized_text(rig.state->ui_language, "session_expired"));

  // A second refusal before any connection succeeds shows no second notice, and a
  // session started meanwhile keeps its slot.
  const auto newer = rig.session_for("https://hub.example");
  // The slot now holds another session than the one being signed out. Emptying it regardless would
  // end a sign-in that had just succeeded.
  rig.slot.running.set(newer);
  sign_out_invalid_session(rig.scope(), mine, rig.services);
  EXPECT_EQ(rig.slot.running.copy(), newer);
  EXPECT_EQ(rig.notices->shown().size(), 1u);
  // A successful connection clears the flag left by the first sign-out, so the next refusal counts
  // as a new event and brings the second notice.
  set_connection_state(rig.scope(), state::ConnState::connected, rig.services);
  sign_out_invalid_session(rig.scope(), newer, rig.services);
  EXPECT_EQ(rig.notices->shown().size(), 2u);
}

}  // namespace
}  // namespace varnisk::session
