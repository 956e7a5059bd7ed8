// A pair told to stop sends nothing more, through the page commands against the hub fixture's
// drive: a pair removed, or its account switched away, while the drive holds its listing; a
// pause while a slow download runs, with a deletion planned after it; pairs whose folders
// overlap (nested, or through a link), of which only the first runs; and two accounts' pairs on
// one folder, of which only the one that synced it runs.
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "support/app_harness.h"
#include "support/log_capture.h"
#include "sync/engine/content_hash.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::app {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::TempFolder;

const std::string kToken = "tok-sync-stop-0123456789";
const std::string kPairId = "pairstop0001";
constexpr std::string_view kStoppedLine = "eşitleme turu durduruldu";

std::string sha_of(std::string_view bytes) {
  sync::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}

class AppSyncStop : public varnisk::testing::AppHarness {
 protected:
  AppSyncStop() { hub.add_token(kToken, "me", "Me"); }

  // The program with `pairs` of the active account (at the fixture's address) and a second
  // account at the fixture's other address, which has no session.
  void start_with(const std::vector<state::SyncPair>& pairs) {
    const std::string server = hub.ip_url();
    state::Settings settings;
    settings.server = server;
    settings.accounts.push_back({server, "me", "Me", std::nullopt});
    settings.accounts.push_back({hub.localhost_url(), "me", "Me", std::nullopt});
    settings.sync.pairs = pairs;
    fs::create_directories(folder / "config");
    ASSERT_TRUE(core::write_file_atomic(folder / "config" / "settings.json", state::encode_settings(settings), false));
    ASSERT_NO_FATAL_FAILURE(start({.settings = state::load_settings(folder / "config" / "settings.json"),
                                   .stored_token = kToken,
                                   .launch = LaunchOptions{}}));
  }
  state::SyncPair pair(const std::string& id, const fs::path& local, const std::string& drive_folder) {
    return {id, hub.ip_url(), local.string(), {}, node_id(drive_folder), drive_folder, false, {}};
  }
  // One pair over the drive folder "A" holding two files, synced once.
  void start_synced_pair() {
    put_remote("A/gone.txt", "gone");
    put_remote("A/keep.txt", "keep");
    fs::create_directories(local());
    ASSERT_NO_FATAL_FAILURE(start_with({pair(kPairId, local(), "A")}));
    ASSERT_TRUE(pump_until([&] { return fs::exists(local() / "gone.txt") && fs::exists(local() / "keep.txt"); }));
    ASSERT_TRUE(pump_until([&] { return pair_state() == "idle"; })) << status().dump();
  }

  fs::path local() const { return folder / "one"; }
  void put_remote(const std::string& path, const std::string& content) {
    hub.call("POST", "/_peer/drive/file", core::Json{{"path", path}, {"content_base64", core::base64_encode(content)}}.dump());
  }
  std::string node_id(const std::string& path) {
    auto answer = core::parse_strict_json(hub.call("GET", "/_peer/drive/id?path=" + path));
    return answer && answer->contains("id") ? (*answer)["id"].get<std::string>() : "";
  }
  core::Json tree() { return core::parse_strict_json(hub.call("GET", "/_peer/drive/tree")).value(); }
  // The drive's requests as "METHOD path", in order.
  std::vector<std::string> drive_requests() {
    std::vector<std::string> out;
    const core::Json all = core::parse_strict_json(hub.call("GET", "/_peer/drive/requests")).value();
    for (const auto& r : all)
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  std::size_t count_of(const std::string& request) {
    const auto all = drive_requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
  }
  int held() { return core::parse_strict_json(hub.call("GET", "/_peer/drive/held")).value()["held"].get<int>(); }

  std::string page() const { return hub.ip_url() + "/drive"; }
  core::Json status() {
    auto answer = call("sync_status", page());
    return answer ? core::parse_strict_json(*answer).value() : core::Json::object();
  }
  core::Json pair_status(const std::string& id) {
    const core::Json pairs = status().value("pairs", core::Json::array());
    for (const auto& p : pairs)
      if (p["id"] == id) return p;
    return core::Json::object();
  }
  std::string pair_state(const std::string& id = kPairId) {
    const core::Json p = pair_status(id);
    return p.contains("state") ? p["state"].get<std::string>() : "";
  }
  bool stopped_pass_logged() { return log.contains(kStoppedLine); }
  // The drive holds the next listing of the pair's pass: a pass begins (woken until one does)
  // and waits there, so what the test changes now is what that pass scans after the release.
  ::testing::AssertionResult hold_next_listing() {
    hub.call("POST", "/_peer/drive/hold", core::Json{{"path", "/api/v1/drive/sync/changes"}}.dump());
    if (pump_until([&] {
          if (held() == 1) return true;
          (void)call("sync_now", page());  // reaches the loop only while it waits
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pass asked for the listing";
  }

  varnisk::testing::LogCapture log;
  varnisk::testing::HubPeer& hub = hub_peer();
};

enum class Away { Removed, SwitchedAway };

class AppSyncStopAway : public AppSyncStop, public ::testing::WithParamInterface<Away> {};

// The pass waits for the drive's listing when its pair is removed (or its account switched
// away); it had a deletion to send. Once the command has answered, not one more request of the
// pair reaches the drive, and the file it would have deleted stays.
TEST_P(AppSyncStopAway, NoRequestOfThePairReachesTheDriveAfterTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_synced_pair());
  const std::string deletion = "DELETE /api/v1/drive/nodes/" + node_id("A/gone.txt");
  ASSERT_TRUE(hold_next_listing());
  fs::remove(local() / "gone.txt");  // the held pass plans the DELETE

  const auto answer = GetParam() == Away::Removed
                          ? call("sync_remove", page(), core::Json{{"id", kPairId}}.dump())
                          : call("switch_account", page(), core::Json{{"server", hub.localhost_url()}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  const std::vector<std::string> at_answer = drive_requests();
  ASSERT_EQ(at_answer.back(), "GET /api/v1/drive/sync/changes") << "the held listing is the last request";
  hub.call("POST", "/_peer/drive/release");

  ASSERT_TRUE(pump_until([&] { return stopped_pass_logged() || count_of(deletion) > 0; })) << log.text();
  if (GetParam() == Away::Removed) {
    ASSERT_TRUE(pump_until([&] { return !fs::exists(sync::pair_state_file_path(folder / "data" / "sync", kPairId)); }))
        << "the state file goes once the loop has ended";
  }
  EXPECT_EQ(drive_requests(), at_answer) << "a request of the stopped pair reached the drive";
  EXPECT_TRUE(tree().contains("A/gone.txt"));
}

INSTANTIATE_TEST_SUITE_P(RemovedOrSwitched, AppSyncStopAway, ::testing::Values(Away::Removed, Away::SwitchedAway),
                         [](const auto& info) { return info.param == Away::Removed ? "Removed" : "SwitchedAway"; });

// "Pause all" during a slow download, with a deletion planned after it: the download is cut,
// nothing more is sent while paused; after the resume the file arrives whole and the deletion
// goes out.
TEST_F(AppSyncStop, PauseAllCutsTheRunningPassAndTheResumeCarriesItOut) {
  ASSERT_NO_FATAL_FAILURE(start_synced_pair());
  const std::string big = patterned(4 * 1024 * 1024);
  const std::string deletion = "DELETE /api/v1/drive/nodes/" + node_id("A/gone.txt");
  ASSERT_TRUE(hold_next_listing());
  hub.call("POST", "/_peer/drive/pace", core::Json{{"method", "GET"}, {"rate", 256 * 1024}}.dump());
  put_remote("A/big.bin", big);
  const std::string content = "GET /api/v1/drive/nodes/" + node_id("A/big.bin") + "/content";
  fs::remove(local() / "gone.txt");  // the held pass brings big.bin down, then deletes gone.txt
  hub.call("POST", "/_peer/drive/release");
  ASSERT_TRUE(pump_until([&] { return count_of(content) == 1; }));

  const auto paused = call("sync_pause_all", page(), R"({"paused": true})");
  ASSERT_TRUE(paused) << paused.error();
  const std::vector<std::string> at_answer = drive_requests();
  ASSERT_TRUE(pump_until([&] { return stopped_pass_logged() || count_of(deletion) > 0; })) << log.text();
  EXPECT_EQ(pair_state(), "paused");
  EXPECT_EQ(drive_requests(), at_answer) << "a request went out after the pause";
  EXPECT_EQ(at_answer.back(), content) << "the download was the last request";
  EXPECT_FALSE(fs::exists(local() / "big.bin")) << "a cut download is never put in place";
  const fs::path temp = local() / ".varnisk-sync" / "tmp";
  EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp)) << "nor left half-written";
  EXPECT_TRUE(tree().contains("A/gone.txt"));

  const auto resumed = call("sync_pause_all", page(), R"({"paused": false})");
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_TRUE(pump_until([&] { return !tree().contains("A/gone.txt") && fs::exists(local() / "big.bin"); }))
      << ::testing::PrintToString(drive_requests());
  EXPECT_EQ(sha_of(TempFolder::read(local() / "big.bin")), sha_of(big));
  EXPECT_EQ(count_of(deletion), 1u);
}

// Settings holding a pair, one nested in its folder and one whose folder is a link into it:
// only the first runs; the others show why in their status and move nothing either way.
TEST_F(AppSyncStop, OfPairsOnOverlappingFoldersOnlyTheFirstRuns) {
  put_remote("A/a.txt", "a");
  put_remote("B/b.txt", "b");
  put_remote("C/c.txt", "c");
  TempFolder::write(local() / "nested" / "n.txt", "n");
  TempFolder::write(local() / "sub" / "s.txt", "s");
  fs::create_directory_symlink(local() / "sub", folder / "link");
  ASSERT_NO_FATAL_FAILURE(start_with({pair("pairfirst001", local(), "A"), pair("pairnested02", local() / "nested", "B"),
                                      pair("pairlinked03", folder / "link", "C")}));

  const auto refused = [&](const std::string& id) {
    const core::Json p = pair_status(id);
    return p.value("state", "") == "error" && p["last_error"] == "overlap: " + local().string();
  };
  const auto mixed = [&] {
    const core::Json drive = tree();
    return drive.contains("B/n.txt") || drive.contains("C/s.txt") || fs::exists(local() / "nested" / "b.txt");
  };
  ASSERT_TRUE(pump_until([&] { return (refused("pairnested02") && refused("pairlinked03")) || mixed(); }))
      << status().dump();
  EXPECT_FALSE(mixed()) << "two pairs synced one folder";
  // The first pair takes the folders' files up (a file written just now waits for a later pass).
  ASSERT_TRUE(pump_until([&] {
    const core::Json drive = tree();
    return drive.contains("A/nested/n.txt") && drive.contains("A/sub/s.txt");
  })) << tree().dump();
  ASSERT_TRUE(pump_until([&] { return pair_state("pairfirst001") == "idle"; })) << status().dump();
  const core::Json drive = tree();
  EXPECT_FALSE(drive.contains("B/n.txt") || drive.contains("C/s.txt")) << drive.dump();
  EXPECT_TRUE(fs::exists(local() / "a.txt"));
  EXPECT_FALSE(fs::exists(local() / "nested" / "b.txt") || fs::exists(local() / "sub" / "c.txt"));
}

// Two organisations' accounts, one folder: the first account's pair has synced it (its files are
// on the first account's drive folder "A", its mark in the folder); a pair of the second account
// names the same folder, one inside it, one around it or a link to it, before or after it in the
// settings (settings an older release let through). After a switch to the second account, that
// pair does not run: nothing of the folder reaches the second account's drive folder "B", and
// nothing of "B" reaches the folder.
struct SharedFolder {
  const char* name;
  const char* first;   // the first pair's folder, below the test's local folder ("" for itself)
  const char* second;  // the second pair's; "link" is a link to the local folder
  bool second_listed_first;
};

void PrintTo(const SharedFolder& row, std::ostream* out) { *out << row.name; }

class AppSyncTwoAccounts : public AppSyncStop, public ::testing::WithParamInterface<SharedFolder> {
 protected:
  fs::path below(const char* relative) const {
    if (std::string_view(relative) == "link") return folder / "link";
    return std::string_view(relative).empty() ? local() : local() / relative;
  }
};

TEST_P(AppSyncTwoAccounts, AfterASwitchNothingOfTheFirstAccountsFilesReachesTheSecondDrive) {
  const std::string other_token = "tok-sync-other-0123456789";
  hub.add_token(other_token, "other", "Other");
  put_remote("A/from-the-first-drive.txt", "first organisation");
  put_remote("B/from-the-second-drive.txt", "second organisation");
  const fs::path first = below(GetParam().first);
  TempFolder::write(local() / "inner" / "made-here.txt", "made here");
  TempFolder::write(local() / "top.txt", "top");
  fs::create_directory_symlink(local(), folder / "link");
  // The first pair synced its folder before: its mark is there.
  TempFolder::write(first / ".varnisk-sync" / "folder-id", "pairfirst001\n");
  const state::SyncPair first_pair = pair("pairfirst001", first, "A");
  const state::SyncPair second_pair{"pairsecond02", hub.localhost_url(), below(GetParam().second).string(), {},
                                    node_id("B"), "B", false, {}};
  ASSERT_NO_FATAL_FAILURE(GetParam().second_listed_first ? start_with({second_pair, first_pair})
                                                         : start_with({first_pair, second_pair}));
  ASSERT_TRUE(pump_until([&] {
    return tree().contains("A/from-the-first-drive.txt") && fs::exists(first / "from-the-first-drive.txt");
  }));
  ASSERT_TRUE(pump_until([&] { return pair_state("pairfirst001") == "idle"; })) << status().dump();

  ASSERT_TRUE(app->state().secrets->secret_set(hub.localhost_url(), other_token));
  const auto switched = call("switch_account", page(), core::Json{{"server", hub.localhost_url()}}.dump());
  ASSERT_TRUE(switched) << switched.error();
  const std::string second_page = hub.localhost_url() + "/drive";
  const auto second_status = [&] {
    auto answer = call("sync_status", second_page);
    const core::Json pairs = answer ? core::parse_strict_json(*answer).value().value("pairs", core::Json::array())
                                    : core::Json::array();
    for (const auto& p : pairs)
      if (p["id"] == "pairsecond02") return p;
    return core::Json::object();
  };
  const auto mixed = [&] {
    const core::Json drive = tree();
    for (auto it = drive.begin(); it != drive.end(); ++it)
      if (it.key().starts_with("B/") && it.key() != "B/from-the-second-drive.txt") return true;
    for (auto it = fs::recursive_directory_iterator(local()); it != fs::recursive_directory_iterator(); ++it)
      if (it->path().filename() == "from-the-second-drive.txt") return true;
    return false;
  };
  ASSERT_TRUE(pump_until([&] {
    const core::Json p = second_status();
    return (p.value("state", "") == "error" && p["last_error"] == "overlap: " + first_pair.local) || mixed();
  })) << second_status().dump();
  // Once more after a wake-up: the refused pair still moves nothing either way.
  ASSERT_TRUE(call("sync_now", second_page));
  ASSERT_TRUE(pump_until([&] { return second_status().value("state", "") == "error"; }));
  EXPECT_FALSE(mixed()) << tree().dump();
  EXPECT_EQ(TempFolder::read(first / ".varnisk-sync" / "folder-id"), "pairfirst001\n") << "the folder was taken over";
}

const SharedFolder kSharedFolders[] = {
    {"TheSameFolderListedAfter", "", "", false},
    {"TheSameFolderListedBefore", "", "", true},
    {"AFolderInsideListedBefore", "", "inner", true},
    {"AFolderAroundListedBefore", "inner", "", true},
    {"ALinkToTheFolderListedBefore", "", "link", true},
};

INSTANTIATE_TEST_SUITE_P(Folders, AppSyncTwoAccounts, ::testing::ValuesIn(kSharedFolders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnisk::app
