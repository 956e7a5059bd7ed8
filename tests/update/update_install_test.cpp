// Installing the pending update from a real HTTPS server: progress, the minisign
// checks, the swap of the install folder, the restart, and every failure ending
// in its status with the old install untouched and the update pending again.
#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "core/url.h"
#include "support/log_capture.h"
#include "update/install_folder.h"
#include "update/update_rig.h"

namespace varnisk::update::testing {
namespace {

using namespace std::chrono_literals;

// Shared steps for the install tests: a test builds and signs a package, makes it pending with
// offer, installs it, and on failure calls expect_untouched. The recorder collects what the
// updater reports, and the install folder on disk shows what was really done.
class UpdateInstall : public UpdateWorld {
 protected:
  // A check that finds version `version` with the package and signature: the update is then pending.
  void offer(Updater& updater, const std::string& version, const std::filesystem::path& package,
             const std::string& signature, const std::string& query = "") {
    // The manifest carries just the package's file name, so the file must be published on the peer
    // under that name for the download to work. The query is added to the package address and
    // tells the peer how to misbehave.
    peer.answer_manifest(manifest(version, package.filename().string(), signature, query));
    // The check is run without its status and dialog, so the recorded statuses start with the
    // download. A failed assertion here leaves this helper but not the calling test.
    ASSERT_TRUE(std::holds_alternative<outcome::Available>(updater.check_for_update()));
  }
  // Joins the statuses one to a line, so a test can compare the whole sequence at once and notice
  // an extra or missing entry.
  std::string phase_list() {
    std::string out;
    for (const auto& s : recorder->copy(recorder->statuses)) out += s + "\n";
    return out;
  }
  // Holds for failures before the restart is attempted: it demands an empty restart list and
  // nothing beside the install. It therefore cannot be used after a successful install with the
  // same recorder, nor after a refused restart.
  void expect_untouched(const Updater& updater, const std::string& reason) {
    EXPECT_EQ(installed_program(), "old program 1.1.12");
    // The message after the assertion is evaluated just when it fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(beside_install().empty()) << beside_install().front();
    EXPECT_TRUE(updater.pending_update()) << reason;
    EXPECT_TRUE(recorder->copy(recorder->restarts).empty());
    EXPECT_EQ(recorder->copy(recorder->statuses).back(), R"({"phase":"install_failed","reason":")" + reason + "\"}");
  }
};

TEST_F(UpdateInstall, AGoodPackageReplacesTheInstallAndRestartsIt) {
  auto state = make_state();
  auto updater = make_updater(*state);
  const auto package = make_package("good.tar.gz", "new program 1.2.0");
  // The trusted comment may hold other fields, here a timestamp, next to the version. The version
  // there must equal the one in the manifest.
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "timestamp:1 version:1.2.0"));
  varnisk::testing::LogCapture log;
  ASSERT_TRUE(updater->install_pending_update(true));

  EXPECT_EQ(installed_program(), "new program 1.2.0");
  EXPECT_EQ(recorder->copy(recorder->restarts), std::vector<std::filesystem::path>{install_root / "bin" / "varnisk-hub"});
  EXPECT_FALSE(updater->pending_update());
  const auto statuses = recorder->copy(recorder->statuses);
  EXPECT_EQ(statuses.front(), R"({"phase":"downloading","percent":null})");
  EXPECT_EQ(statuses.back(), R"({"phase":"installing"})");
  EXPECT_EQ(statuses[statuses.size() - 2], R"({"phase":"downloading","percent":100})");
  // The most there can be: one status with a null percent, 101 for the percents 0 to 100, and one
  // for installing, 103 in all. More would mean that the same percent was published repeatedly.
  EXPECT_LE(statuses.size(), 103u);
  EXPECT_TRUE(recorder->copy(recorder->dialogs).empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(install_root / "share" / "doc" / "README"));
  // The tray followed: both items disabled, the install item counting up.
  const auto menus = recorder->copy(recorder->menus);
  ASSERT_FALSE(menus.empty());
  EXPECT_EQ(menus.back(), (UpdateMenuLabels{"Check for updates", false, "Installing…", false}));
  // The menu is recorded on every change, so the 100% label is searched for among the earlier
  // entries; the last one already says that the install is running.
  EXPECT_TRUE(std::any_of(menus.begin(), menus.end(), [](const UpdateMenuLabels& m) {
    return m.install_label == "Downloading… 100%" && !m.install_enabled;
  }));

  // The old tree waits beside the install until the restarted program removes it.
  const auto beside = beside_install();
  ASSERT_EQ(beside.size(), 1u);
  // The leftover's name must be recognizable as belonging to this install folder, so that it can
  // be told from unrelated neighbours.
  EXPECT_TRUE(is_staging_name_of(install_root, beside[0]));
  EXPECT_EQ(TempFolder::read(install_root.parent_path() / beside[0] / "bin" / "varnisk-hub"), "old program 1.1.12");
  // A fresh state and updater play the restarted program. The removal happens in start(), not on
  // creation, and until then the old tree is still complete.
  auto next_state = make_state();
  auto restarted = make_updater(*next_state);
  restarted->start();
  EXPECT_TRUE(beside_install().empty());
  bool verified_line = false;
  // The log was opened before the install and is still recording. The line must start with the
  // version and contain a sha256 field; the digest itself is not compared.
  for (const auto& r : log.records())
    verified_line |= r.message.starts_with("güncelleme paketi doğrulandı: 1.2.0, ") && r.message.find(" sha256 ") != std::string::npos;
  EXPECT_TRUE(verified_line);
}

TEST_F(UpdateInstall, WithoutAnAnnouncedSizeTheStatusStaysAtNullUntilInstalling) {
  auto state = make_state();
  auto updater = make_updater(*state);
  const auto package = make_package("chunked.tar.gz", "new program 1.2.0");
  // A chunked response carries no Content-Length, so there is no total to compute a percent from.
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0"), "?chunked=1");
  ASSERT_TRUE(updater->install_pending_update(false));
  // The whole list is compared: a single null status however many chunks arrive, then installing.
  EXPECT_EQ(phase_list(), "{\"phase\":\"downloading\",\"percent\":null}\n{\"phase\":\"installing\"}\n");
}

TEST_F(UpdateInstall, ALegacySignatureThatVerifiesIsAccepted) {
  auto state = make_state();
  auto updater = make_updater(*state);
  const auto package = make_package("legacy.tar.gz", "new program 1.2.0");
  // In minisign's legacy form the signature is over the file itself, while the newer form signs a
  // hash of it, so the verifier has to handle both.
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0", /*legacy=*/true));
  ASSERT_TRUE(updater->install_pending_update(false));
  EXPECT_EQ(installed_program(), "new program 1.2.0");
}

TEST_F(UpdateInstall, EveryFailureEndsInItsStatusAndLeavesTheInstallAlone) {
  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  const std::string good = sign(dir, keys, package, "version:1.2.0");
  const auto other_keys = make_key_pair(dir, "other");

  auto flipped_file = dir.path() / "flipped.tar.gz";
  {
    std::string bytes = TempFolder::read(package);
    // Flips the lowest bit of the middle byte, so the size stays the same. The expected reason is
    // "signature", not "server", which shows that the signature is judged before the archive is
    // unpacked.
    bytes[bytes.size() / 2] ^= 0x01;
    TempFolder::write(flipped_file, bytes);
  }
  const auto flipped = peer.publish(flipped_file);
  // This bundle has its marker file but no program. It is signed correctly below, so it passes the
  // signature check and fails on its content.
  const auto no_program_folder = dir.path() / "pkg-np" / "varnisk-hub";
  TempFolder::write(no_program_folder / std::string(kBundleMarker), bundle_marker_json());
  const auto no_program = peer.publish(pack(no_program_folder, dir.path() / "np.tar.gz"));
  const auto not_gzip_file = dir.path() / "plain.tar.gz";
  TempFolder::write(not_gzip_file, "this is no archive");
  const auto not_gzip = peer.publish(not_gzip_file);
  // The global signature covers the trusted comment: changing it breaks the signature.
  std::string forged = TempFolder::read(dir.path() / "p.tar.gz.minisig");
  // 13 is the length of "version:1.2.0": 8 characters up to the colon and 5 for the number. The
  // forged case offers 1.2.1, so the comment agrees with the manifest and just the signature over
  // the comment can give it away.
  forged.replace(forged.find("version:1.2.0"), 13, "version:1.2.1");

  struct Case {
    std::string name;
    std::filesystem::path package;
    std::string version, signature, query, reason;
  };
  // The cases fall into two groups. If the signature does not prove this package for this version,
  // the reason is "signature". If the signature is right but the server sent an error or an
  // unusable archive, it is "server".
  const std::vector<Case> cases = {
      {"flipped byte", flipped, "1.2.0", good, "", "signature"},
      {"wrong key", package, "1.2.0", sign(dir, other_keys, package, "version:1.2.0"), "", "signature"},
      {"no version in the signature", package, "1.2.0", sign(dir, keys, package, "timestamp:1"), "", "signature"},
      {"signed for another version", package, "1.2.0", sign(dir, keys, package, "version:1.1.0"), "", "signature"},
      {"forged trusted comment", package, "1.2.1", core::base64_encode(forged), "", "signature"},
      {"signature not Base64", package, "1.2.0", "%%%", "", "signature"},
      {"signature not text", package, "1.2.0", core::base64_encode("\xff\xfe\x00"), "", "signature"},
      {"package answered 500", package, "1.2.0", good, "?status=500", "server"},
      {"package lacks the program", no_program, "1.2.0", sign(dir, keys, no_program, "version:1.2.0"), "", "server"},
      {"package is no archive", not_gzip, "1.2.0", sign(dir, keys, not_gzip, "version:1.2.0"), "", "server"},
  };
  // The cases share one install folder and never rebuild it. That works because each of them must
  // leave the old program in place, which expect_untouched verifies before the next one starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_state();
    auto updater = make_updater(*state);
    recorder->statuses.clear();
    offer(*updater, c.version, c.package, c.signature, c.query);
    varnisk::testing::LogCapture log;
    auto result = updater->install_pending_update(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.reason);
    expect_untouched(*updater, c.reason);
    bool warned = false;
    for (const auto& r : log.records()) warned |= r.message.starts_with("güncelleme yüklenemedi (" + c.reason + "): ");
    EXPECT_TRUE(warned);
    EXPECT_TRUE(recorder->copy(recorder->dialogs).empty());
  }
}

// Under the policy the download stays on the server's origin too, redirects included.
TEST_F(UpdateInstall, UnderThePolicyRedirectsOfTheDownloadStayOnTheServer) {
  TempFolder elsewhere_dir;
  UpdatePeer elsewhere(elsewhere_dir, ca);  // the same host on another port: another origin
  ASSERT_GT(elsewhere.port(), 0);
  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  // The same package is on both servers, so its signature holds wherever it is fetched, and the
  // origin is the one thing that differs between cases.
  elsewhere.publish(package);
  const std::string signature = sign(dir, keys, package, "version:1.2.0");
  // The refused case has to come first. A successful install records a restart and leaves the old
  // tree beside the install, and expect_untouched would fail on either of them.
  struct Case {
    std::string name;
    bool policy;
    std::string redirect;
    bool installed;
  } cases[] = {
      {"another origin under the policy", true, elsewhere.url("/pkg/p.tar.gz"), false},
      {"another origin, no policy", false, elsewhere.url("/pkg/p.tar.gz"), true},
      {"the server's origin under the policy", true, peer.url("/pkg/p.tar.gz"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(elsewhere.dir() / "requests.log");
    // A successful case replaces the program, so the old one is written back each time; otherwise
    // the next case could find the new program already there without having installed it.
    write_bundle_folder(install_root, "old program " + std::string(kRunning));
    state::Managed managed;
    managed.update_from_server_only = c.policy;
    auto state = make_state(managed);
    auto updater = make_updater(*state);
    recorder->statuses.clear();
    // The redirect target is itself an address inside a query value, so it is encoded to keep its
    // own reserved characters from being read as part of the outer address.
    offer(*updater, "1.2.0", package, signature, "?redirect=" + core::percent_encode(c.redirect));
    varnisk::testing::LogCapture log;
    auto result = updater->install_pending_update(false);
    EXPECT_EQ(result.ok(), c.installed);
    if (c.installed) {
      EXPECT_EQ(installed_program(), "new program 1.2.0");
      continue;
    }
    EXPECT_EQ(result.error(), "network");
    expect_untouched(*updater, "network");
    EXPECT_TRUE(elsewhere.requests().empty());
  }
}

TEST_F(UpdateInstall, AFailureFromTheTrayShowsRetryWhichInstallsAgain) {
  auto state = make_state();
  auto updater = make_updater(*state);
  // The package is not on the server yet: the download is answered 404.
  const auto folder = dir.path() / "pkg-later" / "varnisk-hub";
  write_bundle_folder(folder, "new program 1.2.0");
  // Packed and signed but deliberately not published, so the manifest can offer a package that the
  // server does not have.
  const auto package = pack(folder, dir.path() / "later.tar.gz");
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0"));
  // The tray's road reports failures in a dialog, unlike a direct install_pending_update(false),
  // which returns the error and shows none. The dialog has no parent because no window asked for
  // it.
  updater->start_update_install_task();
  auto dialogs = recorder->copy(recorder->dialogs);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].texts.title, "The update could not be installed");
  EXPECT_EQ(dialogs[0].texts.accept_label, "Try again");
  EXPECT_EQ(dialogs[0].texts.cancel_label, "Close");
  EXPECT_TRUE(dialogs[0].texts.warning);
  EXPECT_FALSE(dialogs[0].parent);
  // The failed install puts the update back as pending, which is what enables the item again and
  // lets the retry work without another check. The recorded menu must agree with the one asked for
  // directly.
  EXPECT_TRUE(updater->menu_labels().install_enabled);
  EXPECT_TRUE(recorder->copy(recorder->menus).back().install_enabled);

  // The server has it now; "Try again" runs the whole installation again.
  peer.publish(package);
  dialogs[0].answer(true);
  EXPECT_EQ(installed_program(), "new program 1.2.0");
  // One restart in total: the failed first attempt never got that far, and the retry did.
  EXPECT_EQ(recorder->copy(recorder->restarts).size(), 1u);
}

TEST_F(UpdateInstall, AStalledDownloadEndsAsANetworkFailureOnTheClock) {
  auto state = make_state();
  auto updater = make_updater(*state);
  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0"), "?stall=1");
  // Once the download has begun, the clock passes its idle limit; a download still running
  // at the wait limit is stopped, and the test fails instead of hanging.
  bool advanced = false;
  // The install runs while the step watches it; stop() is the way out if it does not end by
  // itself.
  auto [ended, result] = varnisk::testing::run_while_stepping(
      [&] { return updater->install_pending_update(false); },
      [&] {
        const auto s = recorder->copy(recorder->statuses);
        // Waits until a status after the first null one appears, which shows that the download is
        // under way. The flag then keeps the clock from being moved a second time.
        if (advanced || s.empty() || s.back() == R"({"phase":"downloading","percent":null})") return;
        clock.advance(61s);
        advanced = true;
      },
      [&] { updater->stop(); });
  ASSERT_TRUE(ended) << "the installation never ended";
  ASSERT_TRUE(advanced) << "the download never began";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "network");
  expect_untouched(*updater, "network");
}

TEST_F(UpdateInstall, GuardsAndARefusedRestart) {
  auto state = make_state();
  auto updater = make_updater(*state);

  // Nothing has been offered yet, so this is the guard for a missing update. It leaves the status
  // at idle and not at a failure.
  auto nothing = updater->install_pending_update(false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no update");
  EXPECT_EQ(recorder->copy(recorder->statuses).back(), R"({"phase":"idle"})");

  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0"));
  state->update_status.set(state::update_phase::Checking{});
  auto busy = updater->install_pending_update(false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "busy");
  // Read from the state, because a refused install must leave the status of the running check as
  // it is.
  EXPECT_EQ(state::serialize_update_status(state->update_status.copy()), R"({"phase":"checking"})");
  EXPECT_TRUE(updater->pending_update());

  // When the new program cannot be started, the old install goes back.
  state->update_status.set(state::update_phase::Idle{});
  recorder->restart_result = fail("no exec");
  // The update offered above is still pending after the busy refusal, so no new offer is needed.
  auto refused = updater->install_pending_update(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "other");
  // The restart was attempted once, which means that the new tree was already in place. The old
  // program found below was therefore swapped back, and nothing may remain beside it.
  EXPECT_EQ(recorder->copy(recorder->restarts).size(), 1u);
  EXPECT_EQ(installed_program(), "old program 1.1.12");
  EXPECT_TRUE(beside_install().empty());
}

TEST_F(UpdateInstall, OnlyASelfContainedInstallOfThisUserUpdatesItself) {
  auto state = make_state();
  auto settings = settings_for(keys.config_value());
  // Just the location matters: the path lies outside a bundle folder, so the kind is Unknown and
  // the updater has no folder it may replace.
  settings.install = locate_install(dir.path() / "build" / "varnisk-hub");  // a development build
  EXPECT_EQ(settings.install.kind, InstallKind::Unknown);
  auto updater = Updater::create(*state, settings, recording_services(recorder, loop));
  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  // The check still finds and offers the update for such an install; it is the installation that
  // is refused.
  offer(*updater, "1.2.0", package, sign(dir, keys, package, "version:1.2.0"));
  // Taken after the offer, so it already includes the request of the check, and an unchanged count
  // means that the refusal came before the download.
  const auto asked = peer.requests().size();
  auto result = updater->install_pending_update(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "other");
  EXPECT_EQ(peer.requests().size(), asked);  // nothing downloaded
}

}  // namespace
}  // namespace varnisk::update::testing
