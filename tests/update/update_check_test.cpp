// The update check against a real HTTPS update server: the endpoint and its query,
// the outcomes and statuses, the guards, the proxy road, the dialogs and the
// silent schedule.
#include <gtest/gtest.h>

#include "platform/headless/headless_main_loop.h"
#include "state/policy.h"
#include "support/bounded_wait.h"
#include "support/log_capture.h"
#include "update/update_rig.h"

namespace varnisk::update::testing {
namespace {

using namespace std::chrono_literals;
using state::UpdateFailure;

// The list is taken by const reference, so callers can pass the temporary that recorder->copy
// returns. An empty list gives "" instead of calling back() on an empty vector, which is
// undefined, so a missing status shows up as a failed comparison.
std::string last(const std::vector<std::string>& list) { return list.empty() ? "" : list.back(); }

// Matches a substring of each captured message, so a caller can pin the stable start of a line and
// leave out details that vary. It is also false when nothing was captured.
bool logged(const varnisk::testing::LogCapture& log, const std::string& text) {
  for (const auto& r : log.records())
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

// Adds nothing to UpdateWorld; it gives these tests their own suite name. The peer, recorder,
// clock, loop and keys used below come from the base.
class UpdateCheck : public UpdateWorld {};

TEST_F(UpdateCheck, AsksTheServerItsEndpointWithoutAccountHeaders) {
  struct Case {
    std::optional<std::string> policy_channel, user_channel;
    std::string query;
  };
  // The policy's channel wins over the user's, and "stable" is sent when neither is set. An empty
  // policy string still counts as set: with "" and "beta" the query carries "channel=" with no
  // value and does not fall back to "beta".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "?channel=stable&bundle=tar.gz"},
      {std::nullopt, "beta", "?channel=beta&bundle=tar.gz"},
      {"lts", "beta", "?channel=lts&bundle=tar.gz"},
      {"", "beta", "?channel=&bundle=tar.gz"},
  };
  for (const auto& c : cases) {
    state::Managed managed;
    managed.channel = c.policy_channel;
    auto state = make_state(managed);
    // The user's choice goes into the settings after the state is built, while the policy's goes
    // in through Managed, so each case can set either one without the other.
    state->settings.with([&](state::Settings& s) { s.channel = c.user_channel; });
    auto updater = make_updater(*state);
    auto result = updater->run_update_check("about");
    ASSERT_TRUE(result) << result.error();
    // The peer lives as long as the test and its request list grows from case to case, so the
    // current case's request is the last one, not the first.
    const auto seen = peer.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["url"], "/api/v1/desktop/update/linux/x86_64/1.1.12" + c.query);
    EXPECT_FALSE(seen.back()["headers"].contains("authorization"));
    EXPECT_FALSE(seen.back()["headers"].contains("x-client"));
  }
}

TEST_F(UpdateCheck, OutcomesBecomeStatusesAnswersAndDialogs) {
  struct Case {
    std::string name;
    // Run after the recorder is cleared and just before the check. The lambdas capture by
    // reference, so they must not outlive the test body.
    std::function<void()> plan;
    std::string status;           // the last "varnisk://update" payload
    std::string answer;           // "null", the version, or the error text
    std::string dialog_title;
  };
  const auto newer = manifest("1.2.0", "p.tar.gz", "sig");
  // Versions are compared by their parts, not as text: 1.1.9 is older than 1.1.12 because 9 is
  // below 12, though "9" sorts after "1". 1.1.12-rc.1 is older too, since a pre-release comes
  // before its release. An answer that cannot be used, be it a status, a body, a version or a
  // missing platform entry, ends with the one reason "server".
  const std::vector<Case> cases = {
      {"204", [&] { peer.answer_no_content(); }, R"({"phase":"up_to_date"})", "null", "Varnisk Hub is up to date"},
      {"newer", [&] { peer.answer_manifest(newer); }, R"({"phase":"available","version":"1.2.0"})", "1.2.0",
       "New version 1.2.0 is ready"},
      {"same", [&] { peer.answer_manifest(manifest("1.1.12", "p", "s")); }, R"({"phase":"up_to_date"})", "null",
       "Varnisk Hub is up to date"},
      {"older", [&] { peer.answer_manifest(manifest("1.1.9", "p", "s")); }, R"({"phase":"up_to_date"})", "null",
       "Varnisk Hub is up to date"},
      {"pre-release of the running one", [&] { peer.answer_manifest(manifest("1.1.12-rc.1", "p", "s")); },
       R"({"phase":"up_to_date"})", "null", "Varnisk Hub is up to date"},
      {"500", [&] { peer.answer(500, "boom"); }, R"({"phase":"failed","reason":"server"})", "server",
       "Could not check for updates"},
      {"not json", [&] { peer.answer(200, "<html>"); }, R"({"phase":"failed","reason":"server"})", "server",
       "Could not check for updates"},
      {"bad version", [&] { peer.answer_manifest(manifest("v2", "p", "s")); }, R"({"phase":"failed","reason":"server"})",
       "server", "Could not check for updates"},
      {"no entry for linux",
       [&] { peer.answer_manifest(core::Json{{"version", "2.0.0"}, {"platforms", {{"windows-x86_64", {}}}}}); },
       R"({"phase":"failed","reason":"server"})", "server", "Could not check for updates"},
  };
  for (const auto& c : cases) {
    auto state = make_state();
    auto updater = make_updater(*state);
    // The recorder is shared by the cases. Without clearing both lists, the exact dialog count and
    // the first status below would include what earlier cases left.
    recorder->statuses.clear();
    recorder->dialogs.clear();
    c.plan();
    auto result = updater->run_update_check("about");
    // Folds the three shapes of the result into one string: an error gives its text, a success
    // holding no update gives "null", and a success holding one gives its version.
    const std::string answer = !result ? result.error() : (*result ? (*result)->version : "null");
    EXPECT_EQ(answer, c.answer) << c.name;
    const auto statuses = recorder->copy(recorder->statuses);
    // With a single status, front and back would be the same entry; at least two are needed to
    // show both the start and the end of the check. It also keeps front() and back() off an empty
    // list.
    ASSERT_GE(statuses.size(), 2u) << c.name;
    EXPECT_EQ(statuses.front(), R"({"phase":"checking"})") << c.name;
    EXPECT_EQ(statuses.back(), c.status) << c.name;
    const auto dialogs = recorder->copy(recorder->dialogs);
    ASSERT_EQ(dialogs.size(), 1u) << c.name;
    EXPECT_EQ(dialogs[0].texts.title, c.dialog_title) << c.name;
    EXPECT_EQ(dialogs[0].parent, "about") << c.name;
  }
}

TEST_F(UpdateCheck, AFoundUpdateIsPendingWithItsNotesAndEnablesTheTrayItem) {
  auto state = make_state();
  auto updater = make_updater(*state);
  peer.answer_manifest(manifest("1.2.0", "p.tar.gz", "c2ln"));
  auto result = updater->run_update_check(std::nullopt);
  // Both layers are tested because a check that succeeds without finding an update is a success
  // holding an empty optional, and the next line dereferences that optional.
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->notes, "What is new");
  const auto pending = updater->pending_update();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->package_url, peer.url("/pkg/p.tar.gz"));
  EXPECT_EQ(pending->signature, "c2ln");
  // The fields are the check item's label and enabled flag, then the install item's. The pending
  // update is what makes the second flag true.
  EXPECT_EQ(updater->menu_labels(), (UpdateMenuLabels{"Check for updates", true, "Install update and restart", true}));
  const auto dialog = recorder->copy(recorder->dialogs).back().texts;
  EXPECT_EQ(dialog.message, "Installed version: 1.1.12\n\nWhat is new");
  EXPECT_EQ(dialog.follow_up, DialogFollowUp::Install);

  // A later check that fails leaves the update pending.
  peer.answer(500, "");
  // The earlier offer must survive this failure: a check that goes wrong says nothing about the
  // version already found, so the user can still install it.
  EXPECT_FALSE(updater->run_update_check(std::nullopt));
  EXPECT_TRUE(updater->pending_update());
}

TEST_F(UpdateCheck, NoServerSendsNothingAndLogsNothing) {
  auto state = make_state();
  // The server is removed before the updater is made, so the check has no address to ask and must
  // end before sending a request.
  state->settings.with([](state::Settings& s) { s.server.reset(); });
  auto updater = make_updater(*state);
  varnisk::testing::LogCapture log;
  auto result = updater->run_update_check(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no_server");
  EXPECT_EQ(last(recorder->copy(recorder->statuses)), R"({"phase":"failed","reason":"no_server"})");
  EXPECT_TRUE(peer.requests().empty());
  // The failure warnings that other tests here look for begin with this word, so its absence shows
  // that a missing server is reported through the status and the dialog, not the log.
  EXPECT_FALSE(logged(log, "güncelleme"));
  const auto dialog = recorder->copy(recorder->dialogs).back().texts;
  EXPECT_EQ(dialog.title, "Could not check for updates");
  EXPECT_EQ(dialog.accept_label, "OK");
  // With no cancel label the dialog has a single button. Other failures offer "Try again", as the
  // retry test shows.
  EXPECT_FALSE(dialog.cancel_label);
}

TEST_F(UpdateCheck, APlainHttpServerFailsWithServerAndTheWarning) {
  // The port is the one the HTTPS peer listens on, so the empty request list at the end shows that
  // the plain address led to no request there.
  auto state = make_state({}, "http://127.0.0.1:" + std::to_string(peer.port()));
  auto updater = make_updater(*state);
  varnisk::testing::LogCapture log;
  auto result = updater->run_update_check(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "server");
  // The text after the colon is left open on purpose, as just the reason in brackets is pinned. On
  // failure the number of captured records is printed.
  EXPECT_TRUE(logged(log, "güncelleme denetimi başarısız (server): ")) << log.records().size();
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(UpdateCheck, AStalledServerEndsAsANetworkFailureOnTheClock) {
  auto state = make_state();
  auto updater = make_updater(*state);
  peer.stall();
  // Once the server has the request, the clock passes the check's limit; a check still
  // running at the wait limit is stopped, and the test fails instead of hanging.
  std::optional<std::string> status_while_stalled;
  // Takes the call to run, a step repeated while it runs, and a way to stop it. It returns whether
  // the call ended, together with the call's result.
  auto [ended, result] = varnisk::testing::run_while_stepping(
      [&] { return updater->run_update_check(std::nullopt); },
      [&] {
        // The stored status doubles as the flag that the clock has been moved, so the 31 seconds
        // pass once. Until the peer has the request the step does nothing, which keeps the timeout
        // from striking before the server was asked.
        if (status_while_stalled || peer.requests().empty()) return;
        // Read before the clock moves; afterwards the check may already have ended and replaced
        // "checking" with its failure.
        status_while_stalled = state::serialize_update_status(state->update_status.copy());
        clock.advance(31s);
      },
      [&] { updater->stop(); });
  ASSERT_TRUE(ended) << "the check never ended";
  ASSERT_TRUE(status_while_stalled) << "the server never had the request";
  EXPECT_EQ(*status_while_stalled, R"({"phase":"checking"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "network");
  EXPECT_EQ(last(recorder->copy(recorder->statuses)), R"({"phase":"failed","reason":"network"})");
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsBusyAndChangesNothing) {
  auto state = make_state();
  // The status in the state is what marks an operation as running, so setting it by hand is enough
  // and no second thread is needed. A download blocks a check just as another check would.
  state->update_status.set(state::update_phase::Downloading{40});
  auto updater = make_updater(*state);
  auto result = updater->run_update_check("about");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "busy");
  EXPECT_TRUE(recorder->copy(recorder->dialogs).empty());
  // A refused check must not publish a status, or it would overwrite the progress of the operation
  // that is really running.
  EXPECT_TRUE(recorder->copy(recorder->statuses).empty());
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(UpdateCheck, PolicyOrPackageManagerMakesUpdatesManaged) {
  // Two separate causes lead to the same result. In the first pass the policy flag is set; in the
  // second the flag is off, so "managed" can come from the install location alone.
  for (const bool by_policy : {true, false}) {
    state::Managed managed;
    managed.disable_auto_update = by_policy;
    auto state = make_state(managed);
    recorder->statuses.clear();
    recorder->dialogs.clear();
    auto settings = settings_for(keys.config_value());
    // Just the path decides here: an install under /usr/bin counts as one that the package manager
    // looks after.
    if (!by_policy) settings.install = locate_install("/usr/bin/varnisk-hub");
    auto updater = Updater::create(*state, settings, recording_services(recorder, loop));
    auto result = updater->run_update_check("about");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "managed");
    EXPECT_EQ(last(recorder->copy(recorder->statuses)), R"({"phase":"managed"})");
    EXPECT_EQ(recorder->copy(recorder->dialogs).back().texts.title, "Updates are managed by your organization");
    EXPECT_FALSE(updater->menu_labels().check_enabled);
    // The silent check must respect the same guard. The request list is never reset, so it being
    // empty covers both kinds of check in both passes.
    updater->silent_update_check();
    EXPECT_TRUE(peer.requests().empty());
  }
}

TEST_F(UpdateCheck, PackagesOutsideTheServerAreIgnoredWhenThePolicySaysSo) {
  state::Managed managed;
  managed.update_from_server_only = true;
  auto state = make_state(managed);
  auto updater = make_updater(*state);
  // First makes 1.1.13 pending from the server's own origin. Without it the end of the test could
  // not tell an ignored offer from one that cleared the pending update.
  peer.answer_manifest(manifest("1.1.13", "old", "s"));
  ASSERT_TRUE(updater->run_update_check(std::nullopt));
  auto offer = manifest("1.2.0", "p", "s");
  // The manifest still comes from the server; just the package address points to another host and
  // port, so it is the package's origin that is judged.
  offer["platforms"]["linux-x86_64"]["url"] = "https://downloads.example:8443/p.tar.gz";
  peer.answer_manifest(offer);
  varnisk::testing::LogCapture log;
  auto result = updater->run_update_check(std::nullopt);
  ASSERT_TRUE(result);
  // An ignored package is not an error. The check succeeds holding no update, the same result as
  // when the program is up to date.
  EXPECT_FALSE(*result);
  EXPECT_TRUE(logged(log, "güncelleme paketi Hub dışı kökende (https://downloads.example:8443); yok sayıldı"));
  EXPECT_EQ(updater->pending_update()->version, "1.1.13");
}

// Under the policy every address the check asks is on the server's origin: a redirect to
// another one ends the check before anything is sent there; one on the server is followed.
TEST_F(UpdateCheck, UnderThePolicyRedirectsOfTheCheckStayOnTheServer) {
  TempFolder elsewhere_dir;
  UpdatePeer elsewhere(elsewhere_dir, ca);  // the same host on another port: another origin
  ASSERT_GT(elsewhere.port(), 0);
  elsewhere.answer_manifest(manifest("1.2.0", "p.tar.gz", "s"));
  // The two servers offer different versions, 1.2.0 elsewhere and 1.3.0 here, so the version found
  // tells which one answered after the redirect.
  TempFolder::write(dir.path() / "manifest.json", manifest("1.3.0", "p.tar.gz", "s").dump());
  peer.publish(dir.path() / "manifest.json");
  struct Case {
    std::string name;
    bool policy;
    std::string redirect;
    std::optional<std::string> found;  // the version offered; none: a network failure
  } cases[] = {
      {"another origin, no policy", false, elsewhere.url("/api/v1/desktop/update/x"), "1.2.0"},
      {"another origin under the policy", true, elsewhere.url("/api/v1/desktop/update/x"), std::nullopt},
      {"the server's origin under the policy", true, peer.url("/pkg/manifest.json"), "1.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case does reach the other server. Its log has to go before the next case, or the
    // check that nothing was sent there would fail on the old request. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(elsewhere.dir() / "requests.log");
    state::Managed managed;
    managed.update_from_server_only = c.policy;
    auto state = make_state(managed);
    auto updater = make_updater(*state);
    peer.redirect_to(c.redirect);
    varnisk::testing::LogCapture log;
    // Calls the check beneath run_update_check, which returns the outcome as a variant, so the
    // failure reason can be compared as an enum value.
    const CheckOutcome result = updater->check_for_update();
    if (c.found) {
      const auto* available = std::get_if<outcome::Available>(&result);
      ASSERT_TRUE(available);
      EXPECT_EQ(available->version, *c.found);
      continue;
    }
    const auto* failed = std::get_if<outcome::Failed>(&result);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, UpdateFailure::Network);
    EXPECT_TRUE(logged(log, "güncelleme denetimi başarısız (network): güncelleme adresi Hub dışı kökende (" +
                                elsewhere.url() + "); istenmedi"));
    EXPECT_TRUE(elsewhere.requests().empty());
  }
}

TEST_F(UpdateCheck, TheRequestTakesThePolicysProxyUnlessTheBypassListNamesTheHost) {
  varnisk::testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.listening());
  // An HTTPS request through a proxy starts by asking it for a tunnel with CONNECT and the
  // target's host and port, so this text in the proxy's log proves the road taken.
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    std::string name;
    std::optional<std::string> proxy_text, no_proxy;
    bool through_proxy;
  };
  const std::vector<Case> cases = {
      {"bypassed by address", proxy.address(), "127.0.0.1", false},
      {"bypassed by *", "http://" + proxy.address(), "*", false},
      {"unusable proxy text", "http://", std::nullopt, false},
      {"fixed proxy", "http://" + proxy.address(), "10.0.0.0/8, other.example", true},
  };
  for (const auto& c : cases) {
    net::NetConfig net;
    net.proxy = c.proxy_text;
    net.no_proxy = c.no_proxy;
    auto state = make_state({}, std::nullopt, net);
    auto updater = make_updater(*state);
    // Counted before the check because requests add up over the cases. One more must arrive by
    // either road, which shows that the proxied request really reached the server.
    const auto before = peer.requests().size();
    ASSERT_TRUE(updater->run_update_check(std::nullopt)) << c.name;
    EXPECT_EQ(peer.requests().size(), before + 1) << c.name;
    EXPECT_EQ(proxy.log().find(connect) != std::string::npos, c.through_proxy) << c.name << "\n" << proxy.log();
  }
}

TEST_F(UpdateCheck, APacScriptChoosesTheProxyAndTheBypassListStillWins) {
  varnisk::testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.listening());
  varnisk::testing::PacThread pac("function FindProxyForURL(url, host) { return 'PROXY " + proxy.address() + "'; }");
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(peer.port());
  // The bypassed pass comes first for the sake of the proxy's log, which keeps the CONNECT of the
  // second pass. The script names the proxy for every address, so a direct connection in the first
  // pass is the bypass list's doing.
  for (const bool bypass : {true, false}) {
    net::NetConfig net;
    net.pac = pac.resolver();
    if (bypass) net.no_proxy = "127.0.0.0/8";
    auto state = make_state({}, std::nullopt, net);
    auto updater = make_updater(*state);
    ASSERT_TRUE(updater->run_update_check(std::nullopt));
    EXPECT_EQ(proxy.log().find(connect) != std::string::npos, !bypass) << proxy.log();
  }
}

TEST_F(UpdateCheck, RetryInAFailureDialogChecksAgainForTheSameWindow) {
  auto state = make_state();
  auto updater = make_updater(*state);
  peer.answer(500, "");
  ASSERT_FALSE(updater->run_update_check("w3"));
  auto failed = recorder->copy(recorder->dialogs).back();
  EXPECT_EQ(failed.texts.follow_up, DialogFollowUp::CheckAgain);
  EXPECT_EQ(failed.texts.accept_label, "Try again");
  peer.answer_no_content();
  // Stands for a click on "Try again". The new check has ended when this returns, since its dialog
  // is read next without waiting. The server's answer was changed beforehand so that the two
  // dialogs differ.
  failed.answer(true);
  const auto dialogs = recorder->copy(recorder->dialogs);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].texts.title, "Varnisk Hub is up to date");
  EXPECT_EQ(dialogs[1].parent, "w3");
  // "Close" does nothing more.
  dialogs[1].answer(false);
  EXPECT_EQ(recorder->copy(recorder->dialogs).size(), 2u);
}

TEST_F(UpdateCheck, TheSilentCheckRunsAfter30SecondsThenEvery6HoursWithoutTouchingTheStatus) {
  auto state = make_state();
  auto updater = make_updater(*state);
  peer.answer_manifest(manifest("1.2.0", "p", "s"));
  updater->start();
  // One second short of the first pass at 30 seconds. Time moves just by these steps, and draining
  // the loop then runs what has become due.
  clock.advance(29s);
  loop.drain();
  EXPECT_TRUE(peer.requests().empty());
  clock.advance(1s);
  loop.drain();
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(recorder->copy(recorder->notifications),
            std::vector<std::string>{"update|Update ready — 1.2.0|Use the tray menu to install it."});
  EXPECT_TRUE(updater->pending_update());
  // The state is read directly: a silent pass finds the update and notifies, yet a window showing
  // the status must not change.
  EXPECT_EQ(state::serialize_update_status(state->update_status.copy()), R"({"phase":"idle"})");
  EXPECT_TRUE(recorder->copy(recorder->dialogs).empty());

  // The interval counts from the first pass: 6 hours less one second brings no request, and the
  // next second brings the second one.
  clock.advance(6h - 1s);
  loop.drain();
  EXPECT_EQ(peer.requests().size(), 1u);
  clock.advance(1s);
  loop.drain();
  EXPECT_EQ(peer.requests().size(), 2u);

  // A pass while a check runs does nothing.
  state->update_status.set(state::update_phase::Checking{});
  clock.advance(6h);
  loop.drain();
  EXPECT_EQ(peer.requests().size(), 2u);
}

}  // namespace
}  // namespace varnisk::update::testing
