// Passes against the hub fixture over HTTP (the real client, the real tus server): a pass
// whose large upload loses its connection halfway ends with a network error and keeps the
// upload's location; the next pass resumes it where the server says it stopped. A file
// rewritten between its chunks never completes a node. Transfers that take longer than an API
// request may, bodies past a node's size, and a server that stops sending, over real sockets.
// A pair folder on an ext4 image of its own (a loop device): back under another device number, and
// put back from a backup in the removed folder's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "core/base64.h"
#include "core/clock.h"
#include "net/http_client.h"
#include "support/bounded_wait.h"
#include "support/hub_peer.h"
#include "support/log_capture.h"
#include "support/loop_disk.h"
#include "support/temp_folder.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/ignore_list.h"
#include "sync/loop/pair_loop.h"
#include "sync/engine/pair_pass.h"
#include "sync/store/pair_state_file.h"
#include "sync/engine/rooted_fs.h"
#include "sync/engine/sync_paths.h"
#include "sync/sync_scenario.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

std::string sha_of(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// The real transport, with a step run before each request (an edit that races a transfer).
class HookedTransport final : public DriveTransport {
 public:
  HookedTransport(DriveTransport& inner, const std::function<void(const net::HttpRequest&)>& before)
      : inner_(inner), before_(before) {}
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    if (before_) before_(request);
    return inner_.send(request);
  }

 private:
  DriveTransport& inner_;
  const std::function<void(const net::HttpRequest&)>& before_;
};
using namespace std::chrono_literals;

std::string error_text(const PairPassResult& result) {
  return result.outcome.ok() ? std::string("(no error)") : sync_error_text(result.outcome.error());
}

class DriveEndToEnd : public ::testing::Test {
 protected:
  DriveEndToEnd() {
    peer.add_token("drive-token", "u1", "User");
    use_limits({});
    fs::create_directories(root());
    pair.root_id = core::parse_strict_json(peer.call("GET", "/_peer/drive/root"))->at("id");
    pair.ignore = compile_ignore_list({}, {});
    pair.device_name = "e2e";
    pair.conflict_suffix = "conflicted copy";
  }
  // The account's client with these limits.
  void use_limits(net::HttpLimits limits) {
    net::NetConfig net;
    net.user_agent = "ZevuzovIvuDesktop/test (linux)";
    auto client = net::build_http_client(net, true, limits);
    ASSERT_TRUE(client.ok());
    transport.emplace(net::new_hub_api(peer.ip_url(), "drive-token", client.value()));
  }
  fs::path root() const { return pair_folder.empty() ? dir.path() / "pair" : pair_folder; }
  fs::path state_file() const { return dir.path() / "data" / "sync" / "p1.json"; }
  // The id of the drive's node at a path.
  std::string drive_id(const std::string& drive_path) {
    return core::parse_strict_json(peer.call("GET", "/_peer/drive/id?path=" + drive_path))->at("id").get<std::string>();
  }
  fs::path part_file(const std::string& drive_path) {
    return root() / ".varnisk-sync" / "tmp" / (drive_id(drive_path) + ".part");
  }
  PairPassResult pass() { return pass_with(steady_pacer, nullptr); }
  PairPassResult pass_with(Pacer& pacer, std::function<bool()> cancelled) {
    clock.set_wall(std::chrono::system_clock::now() + std::chrono::minutes(1));
    RootedFs rooted(root());
    HookedTransport drive(*transport, before_request);
    const core::Clock& timed_by = pass_clock ? *pass_clock : clock;
    PassServices services{drive, rooted, timed_by, up, down, pacer, {}, phase_done, std::move(cancelled)};
    services.state_write_check = state_write_check;
    return run_pair_pass(state_file(), services, pair);
  }
  // A pass that dies (as by SIGKILL) once its decisions are made, before it saves the state
  // at its end: the next pass starts from whatever the state file held then.
  void killed_pass() {
    struct Killed {};
    phase_done = [](std::string_view phase) {
      if (phase == "compare") throw Killed{};
    };
    EXPECT_THROW(pass(), Killed);
    phase_done = nullptr;
  }
  // A pass that dies (as by SIGKILL) at its first write of the state folder: the state on disk
  // is still the one the pass began with.
  void pass_killed_at_its_first_state_write() {
    struct Killed {};
    state_write_check = [](std::string_view) -> Status { throw Killed{}; };
    EXPECT_THROW(pass(), Killed);
    state_write_check = nullptr;
  }
  // Three passes, each loading its state and ending well; the third takes a deletion of "a.txt"
  // here to the drive.
  void three_passes_that_sync_on() {
    for (int i = 0; i < 3; ++i) {
      if (i == 2) fs::remove(root() / "a.txt");
      auto result = pass();
      EXPECT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
      EXPECT_EQ(result.state_refused, "") << "pass " << i;
      if (result.outcome.ok()) {
        EXPECT_EQ(result.outcome->remote_deletes, i == 2 ? 1u : 0u) << "pass " << i;
      }
    }
  }
  // `count` passes, each ending well (a path's own error aside).
  void passes_that_end_well(int count) {
    for (int i = 0; i < count; ++i) {
      auto result = pass();
      EXPECT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    }
  }
  // A drive user renames the synced file at `file` to a name of 154 bytes. The rename is followed
  // here: the file keeps its bytes under the new name, neither sent to the local trash nor
  // downloaded again, and the old name is gone on both sides.
  void file_rename_there_is_followed_here(const std::string& file);
  // What another client of the drive does to the node at a path.
  void rename_remote(const std::string& path, const std::string& name) {
    peer.call("POST", "/_peer/drive/rename", core::Json{{"path", path}, {"name", name}}.dump());
  }
  void trash_remote(const std::string& path) {
    peer.call("POST", "/_peer/drive/trash", core::Json{{"path", path}}.dump());
  }
  // The pair's local items by relative path, the state folder left out.
  std::set<std::string> local_paths() const {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".varnisk-sync") {
        it.disable_recursion_pending();
        continue;
      }
      out.insert(fs::relative(it->path(), root()).generic_string());
    }
    return out;
  }
  std::set<std::string> drive_paths() {
    std::set<std::string> out;
    const core::Json tree = drive_tree();
    for (auto it = tree.begin(); it != tree.end(); ++it) out.insert(it.key());
    return out;
  }
  // A pass while `step` moves the pass's clock; a pass still running at the wait limit is cancelled.
  PairPassResult pass_while(const std::function<void()>& step) {
    auto give_up = std::make_shared<std::atomic<bool>>(false);
    auto [ended, result] = testing::run_while_stepping(
        [this, give_up] { return pass_with(steady_pacer, [give_up] { return give_up->load(); }); }, step,
        [&] { give_up->store(true); });
    EXPECT_TRUE(ended) << "the pass never ended";
    return std::move(result);
  }
  void put_remote(const std::string& path, const std::string& content) {
    peer.call("POST", "/_peer/drive/file",
              core::Json{{"path", path}, {"content_base64", core::base64_encode(content)}}.dump());
  }
  // How the next request of a method is served or read (tests/peers/hub_drive.js).
  void pace(const core::Json& plan) { peer.call("POST", "/_peer/drive/pace", plan.dump()); }
  core::Json drive_tree() { return core::parse_strict_json(peer.call("GET", "/_peer/drive/tree")).value(); }
  // Drive requests of one method, as recorded by the fixture.
  std::vector<core::Json> requests(const std::string& method) {
    std::vector<core::Json> out;
    const auto all = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"));
    if (!all) return out;
    for (const auto& r : all.value())
      if (r["method"] == method) out.push_back(r);
    return out;
  }

  testing::HubPeer peer;
  testing::TempFolder dir;
  fs::path pair_folder;  // the pair's folder, when not "pair" in `dir`
  std::function<void(const net::HttpRequest&)> before_request;
  std::function<void(std::string_view phase)> phase_done;
  std::function<Status(std::string_view write)> state_write_check;
  std::optional<HubDriveTransport> transport;
  core::ManualClock clock;
  // The pass's clock when set (the program's own, where the drive's real pace matters); else `clock`.
  const core::Clock* pass_clock = nullptr;
  RateLimiter up{clock}, down{clock};
  SteadyPacer steady_pacer;
  PairInputs pair;
};

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}

TEST_F(DriveEndToEnd, AnInterruptedUploadResumesInTheNextPass) {
  const std::string big = patterned(20 * 1024 * 1024);
  testing::TempFolder::write(root() / "big.bin", big);
  testing::TempFolder::write(root() / "docs" / "small.txt", "small");
  peer.call("POST", "/_peer/drive/file",
            core::Json{{"path", "from the drive/remote.txt"}, {"content_base64", core::base64_encode("remote")}}.dump());
  peer.call("POST", "/_peer/drive/drop", R"({"method":"PATCH","after_bytes":3145728})");

  // The cut ends the pass with a network error, and the chunk is not sent again at its old
  // offset (the server would refuse it with 409, which once hid the failure as a name taken).
  auto first = pass();
  ASSERT_FALSE(first.outcome.ok());
  EXPECT_EQ(sync_error_text(first.outcome.error()).rfind("network: ", 0), 0u) << sync_error_text(first.outcome.error());
  std::uint32_t failures = 0;
  EXPECT_EQ(failure_rule(first.outcome.error(), failures).state, "offline") << "the back-off starts";
  EXPECT_EQ(requests("PATCH").size(), 1u) << "the cut chunk went out once";
  EXPECT_TRUE(first.saved) << "a server failure keeps what the pass did";
  EXPECT_FALSE(drive_tree().contains("big.bin"));
  const PairState saved = load_pair_state(state_file());
  ASSERT_EQ(saved.uploads.size(), 1u);
  EXPECT_TRUE(saved.uploads.begin()->second.starts_with("/api/v1/drive/uploads/"));
  EXPECT_EQ(requests("POST").size(), 1u) << "the upload; the pass ended at the cut, before the folder";

  const std::size_t patches_before = requests("PATCH").size();
  auto second = pass();
  ASSERT_TRUE(second.outcome.ok()) << sync_error_text(second.outcome.error());
  EXPECT_EQ(requests("HEAD").size(), 1u);
  EXPECT_EQ(requests("POST").size(), 2u) << "no second upload was created";
  const auto patches = requests("PATCH");
  ASSERT_GE(patches.size(), patches_before + 2);
  const auto resumed_at = std::stoull(patches[patches_before]["upload_offset"].get<std::string>());
  EXPECT_GT(resumed_at, 0u) << "the second pass started over";
  EXPECT_TRUE(load_pair_state(state_file()).uploads.empty());

  const core::Json tree = drive_tree();
  EXPECT_EQ(tree["big.bin"]["sha256"], sha_of(big));
  EXPECT_EQ(tree["docs/small.txt"]["sha256"], sha_of("small"));
  EXPECT_EQ(testing::TempFolder::read(root() / "from the drive" / "remote.txt"), "remote");

  // A pass over an unchanged pair changes nothing on either side.
  const auto before = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"))->size();
  auto idle = pass();
  ASSERT_TRUE(idle.outcome.ok());
  const auto& o = idle.outcome.value();
  EXPECT_EQ(o.uploaded + o.downloaded + o.local_deletes + o.remote_deletes + o.moved + o.pending, 0u);
  EXPECT_EQ(core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"))->size(), before + 1)
      << "only the change feed is read";
}

// The file changes after its second chunk went up: the last chunk never goes, so the node
// keeps the version it had, and the next pass sends the new one whole.
TEST_F(DriveEndToEnd, AFileRewrittenBetweenChunksNeverMakesATornNode) {
  const auto version = [](int seed) {
    std::string bytes(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(((i * 2654435761u) >> 24) + seed);
    return bytes;
  };
  const std::string first = version(1), edited = version(2), rewritten = version(3);
  testing::TempFolder::write(root() / "big.bin", first);
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_EQ(drive_tree()["big.bin"]["sha256"], sha_of(first));

  testing::TempFolder::write(root() / "big.bin", edited);
  before_request = [&, patches = 0](const net::HttpRequest& request) mutable {
    if (request.method == "PATCH" && ++patches == 2) testing::TempFolder::write(root() / "big.bin", rewritten);
  };
  auto raced = pass();
  ASSERT_TRUE(raced.outcome.ok()) << sync_error_text(raced.outcome.error());
  EXPECT_EQ(raced.outcome->pending, 1u);
  EXPECT_EQ(raced.outcome->uploaded, 0u);
  EXPECT_EQ(drive_tree()["big.bin"]["sha256"], sha_of(first)) << "the node took bytes of two versions";
  EXPECT_TRUE(load_pair_state(state_file()).uploads.empty()) << "an upload of mixed bytes would be resumed";

  before_request = nullptr;
  auto next = pass();
  ASSERT_TRUE(next.outcome.ok()) << sync_error_text(next.outcome.error());
  EXPECT_EQ(next.outcome->uploaded, 1u);
  EXPECT_EQ(drive_tree()["big.bin"]["sha256"], sha_of(rewritten));
}

// Passes until one finds nothing to do (a few at most).
void settle(const std::function<PairPassResult()>& pass) {
  for (int i = 0; i < 6; ++i) {
    auto result = pass();
    if (!result.outcome.ok()) continue;
    const auto& o = result.outcome.value();
    if (o.uploaded + o.downloaded + o.local_deletes + o.remote_deletes + o.moved + o.pending == 0 && o.conflicts.empty())
      return;
  }
  ADD_FAILURE() << "the pair never settled";
}

// The file changes after it was hashed and before its first chunk is read, the transfer is
// cut, and the file is put back with its hashed bytes and time (as a backup restore does).
// Whether or not the change moved the file's time, no node ever holds bytes of both, and no
// pass brings such a node down over the file.
TEST_F(DriveEndToEnd, AFileRestoredAfterACutUploadNeverEndsMixedOnEitherSide) {
  struct Row {
    std::string name;
    bool change_keeps_time;
  };
  const Row rows[] = {{"edited.bin", false}, {"same-time.bin", true}};
  const auto version = [](int seed) {
    std::string bytes(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(((i * 2654435761u) >> 24) + seed);
    return bytes;
  };
  const std::string hashed = version(1), other = version(2);
  for (const auto& row : rows) {
    const fs::path file = root() / row.name;
    testing::TempFolder::write(file, hashed);
    const auto hashed_time = fs::last_write_time(file);
    peer.call("POST", "/_peer/drive/drop", R"({"method":"PATCH","after_bytes":3145728})");
    before_request = [&, done = false](const net::HttpRequest& request) mutable {
      if (done || request.method != "POST" || request.url != "/api/v1/drive/uploads") return;
      done = true;
      testing::TempFolder::write(file, other);
      fs::last_write_time(file, row.change_keeps_time ? hashed_time : hashed_time + 1s);
    };
    auto first = pass();
    before_request = nullptr;
    if (!row.change_keeps_time) {
      // A changed time stops the upload before any of the new bytes go.
      ASSERT_TRUE(first.outcome.ok()) << row.name << ": " << error_text(first);
      EXPECT_EQ(first.outcome->pending, 1u) << row.name;
    } else {
      EXPECT_FALSE(first.outcome.ok()) << row.name << ": the chunk of other bytes was cut";
    }
    testing::TempFolder::write(file, hashed);
    fs::last_write_time(file, hashed_time);
    settle([this] { return pass(); });

    const core::Json tree = drive_tree();
    EXPECT_EQ(tree[row.name]["sha256"], sha_of(hashed)) << row.name << ": the node holds bytes the file never had";
    EXPECT_EQ(sha_of(testing::TempFolder::read(file)), sha_of(hashed)) << row.name << ": the file was overwritten";
    for (const auto& [path, node] : tree.items()) {
      if (!node.is_object()) continue;
      EXPECT_EQ(node["sha256"], sha_of(hashed)) << path << " holds bytes of two versions";
    }
  }
}

// The drive answers an upload with the digest of other bytes than were sent (it stored
// something else): nothing is recorded as agreed, and the pair ends with a conflict copy
// that keeps the local version, never with the drive's bytes brought down over it.
TEST_F(DriveEndToEnd, AnUploadTheDriveStoredOtherwiseEndsInAConflictCopy) {
  struct Row {
    std::string name;
    std::size_t size;  // one PUT or tus
  };
  const Row rows[] = {{"small.txt", 1000}, {"large.bin", 9 * 1024 * 1024}};
  for (const auto& row : rows) {
    const fs::path file = root() / row.name;
    testing::TempFolder::write(file, patterned(row.size));
    settle([this] { return pass(); });
    std::string mine = patterned(row.size);
    mine[0] = static_cast<char>(mine[0] + 1);
    testing::TempFolder::write(file, mine);
    peer.call("POST", "/_peer/drive/store_instead",
              core::Json{{"content_base64", core::base64_encode("what the drive kept")}}.dump());

    auto upload = pass();
    ASSERT_TRUE(upload.outcome.ok()) << row.name << ": " << error_text(upload);
    EXPECT_EQ(upload.outcome->uploaded, 0u) << row.name << ": an upload the drive did not keep";
    EXPECT_EQ(upload.outcome->pending, 1u) << row.name;
    auto next = pass();
    ASSERT_TRUE(next.outcome.ok()) << row.name << ": " << error_text(next);
    ASSERT_EQ(next.outcome->conflicts.size(), 1u) << row.name;
    const std::string copy = next.outcome->conflicts[0];
    EXPECT_EQ(sha_of(testing::TempFolder::read(root() / copy)), sha_of(mine)) << row.name;
    EXPECT_EQ(drive_tree()[copy]["sha256"], sha_of(mine)) << row.name;
    EXPECT_EQ(testing::TempFolder::read(file), "what the drive kept") << row.name;
  }
}

// A 6 MiB file at about 100 kB/s, sped up: API requests get 500 ms here, and each transfer
// takes a few times that.
TEST_F(DriveEndToEnd, TransfersSlowerThanTheLimitOfApiRequestsArriveWhole) {
  net::HttpLimits limits;
  limits.total = 500ms;
  use_limits(limits);
  const std::string down_content = patterned(6 * 1024 * 1024);
  const std::string up_content = patterned(1024 * 1024 + 7);
  put_remote("down.bin", down_content);
  testing::TempFolder::write(root() / "up.bin", up_content);
  pace({{"method", "GET"}, {"rate", 3 * 1024 * 1024}});
  pace({{"method", "PUT"}, {"rate", 512 * 1024}});
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(result.outcome->downloaded, 1u);
  EXPECT_EQ(result.outcome->uploaded, 1u);
  EXPECT_TRUE(result.outcome->errors.empty()) << result.outcome->errors.front();
  EXPECT_EQ(sha_of(testing::TempFolder::read(root() / "down.bin")), sha_of(down_content));
  EXPECT_EQ(drive_tree()["up.bin"]["sha256"], sha_of(up_content));
}

TEST_F(DriveEndToEnd, ADownloadStopsAtTheNodesSize) {
  put_remote("a.bin", patterned(3 * 1024 * 1024));
  const core::Json plans[] = {
      {{"method", "GET"}, {"length", 1000000000000}, {"extra", -1}},  // announced, then endless
      {{"method", "GET"}, {"length", nullptr}, {"extra", -1}},        // endless without a length
      {{"method", "GET"}, {"length", nullptr}, {"extra", 1}},         // one byte more, without a length
  };
  for (const auto& plan : plans) {
    pace(plan);
    auto result = pass_while([] {});
    ASSERT_FALSE(result.outcome.ok()) << plan.dump();
    EXPECT_EQ(error_text(result), "network: indirilen içerik boyutu tutmadı") << plan.dump();
    std::uint32_t failures = 0;
    EXPECT_EQ(failure_rule(result.outcome.error(), failures).state, "offline") << "it backs off like any failure";
    EXPECT_FALSE(fs::exists(part_file("a.bin"))) << plan.dump();
    EXPECT_FALSE(fs::exists(root() / "a.bin")) << plan.dump();
  }
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(testing::TempFolder::read(root() / "a.bin").size(), 3u * 1024 * 1024);
}

TEST_F(DriveEndToEnd, ASilentServerEndsTheDownloadOnTheIdleLimitOfThePassClock) {
  put_remote("a.bin", patterned(1024 * 1024));
  pace({{"method", "GET"}, {"stall_after", 65536}});
  const auto content_requested = [&] {
    for (const auto& r : requests("GET"))
      if (r["path"].get<std::string>().ends_with("/content")) return true;
    return false;
  };
  auto result = pass_while([&] {
    if (content_requested()) clock.advance(61s);
  });
  EXPECT_EQ(error_text(result), "network: zaman aşımı: aktarım 60000 ms boyunca ilerlemedi");
  EXPECT_FALSE(fs::exists(part_file("a.bin")));
}

TEST_F(DriveEndToEnd, BandwidthPausesCountAsNeitherIdleNorTransferTime) {
  net::HttpLimits limits;
  limits.total = 1s;
  limits.transfer_idle = 5s;
  limits.transfer_floor_rate = 4096;  // 64 KiB may take 1 s + 16 s
  use_limits(limits);
  const std::string content = patterned(64 * 1024);
  put_remote("a.bin", content);
  down.set_kbps(1);  // about 16 s of the pass's clock before each piece
  sync_testing::ManualPacer paced(clock);
  auto result = pass_with(paced, nullptr);
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_GT(paced.waited, 3 * limits.transfer_idle) << "the pauses were longer than the idle limit";
  EXPECT_GT(paced.waited, net::transfer_total_limit(limits, content.size())) << "and than the total";
  EXPECT_EQ(testing::TempFolder::read(root() / "a.bin"), content);
}

TEST_F(DriveEndToEnd, DeletionsRenamesAndConflictsTravelOverHttp) {
  testing::TempFolder::write(root() / "a.txt", "A");
  testing::TempFolder::write(root() / "b.txt", "B");
  testing::TempFolder::write(root() / "c.txt", "C");
  ASSERT_TRUE(pass().outcome.ok());
  fs::remove(root() / "a.txt");
  fs::rename(root() / "b.txt", root() / "renamed.txt");
  testing::TempFolder::write(root() / "c.txt", "mine");
  peer.call("POST", "/_peer/drive/file",
            core::Json{{"path", "c.txt"}, {"content_base64", core::base64_encode("theirs")}}.dump());
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << sync_error_text(result.outcome.error());
  const auto& o = result.outcome.value();
  EXPECT_EQ(o.remote_deletes, 1u);
  EXPECT_EQ(o.moved, 1u);
  ASSERT_EQ(o.conflicts.size(), 1u);
  const core::Json tree = drive_tree();
  EXPECT_FALSE(tree.contains("a.txt"));
  EXPECT_TRUE(tree.contains("renamed.txt"));
  EXPECT_EQ(tree["c.txt"]["sha256"], sha_of("theirs"));
  EXPECT_EQ(tree[o.conflicts[0]]["sha256"], sha_of("mine"));
  EXPECT_EQ(testing::TempFolder::read(root() / "c.txt"), "theirs");
}

// A drive name no local file can bear (one just over a local name's 255 bytes, one longer than any
// text a state file holds) and a feed position longer than that are left out of the pair's
// record, with a warning each: every later pass loads its state, and a local deletion still
// reaches the drive.
TEST_F(DriveEndToEnd, DriveTextsNoStateFileHoldsNeverMakeTheStateUnloadable) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "keep.txt"}) testing::TempFolder::write(root() / name, name);
  ASSERT_TRUE(pass().outcome.ok());
  testing::LogCapture log;
  rename_remote("b.txt", std::string(256, 'b'));
  rename_remote("c.txt", std::string(kMaxStatePathBytes + 1, 'c'));
  peer.call("POST", "/_peer/drive/long_position", core::Json{{"length", kMaxStatePathBytes + 1}}.dump());
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << error_text(result);
    EXPECT_EQ(result.state_refused, "") << "pass " << i;
    EXPECT_EQ(load_pair_state(state_file(), PairStateOwner{"", pair.root_id}).refused, "") << "pass " << i;
  }
  const auto warned = [&](std::string_view start) {
    const auto records = log.records();
    return std::count_if(records.begin(), records.end(), [&](const auto& r) {
      return r.level == core::LogLevel::Warn && r.target == "varnisk::sync" && r.message.starts_with(start);
    });
  };
  EXPECT_GE(warned("sürücü öğesi atlandı (adı 256 bayt, en çok 255): "), 1);
  EXPECT_GE(warned("sürücü öğesi atlandı (adı 16641 bayt, en çok 255): "), 1);
  EXPECT_GE(warned("değişiklik akışı konumu yok sayıldı: 16641 bayt"), 1);
  fs::remove(root() / "a.txt");
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(result.state_refused, "");
  EXPECT_EQ(result.outcome->remote_deletes, 1u);
  const auto on_drive = drive_paths();
  EXPECT_FALSE(on_drive.contains("a.txt"));
  EXPECT_TRUE(on_drive.contains("keep.txt"));
}

// The drive may hold folders deeper than any path this system opens (4,096 bytes), in names that
// grow in composed form (each musical symbol here, 4 bytes, is 12 composed). Made here, such a
// folder would fail every later scan, and its path as the record keys it would be longer than any
// text a state file holds: it stays on the drive, and the pair syncs on.
TEST_F(DriveEndToEnd, AFolderDeeperThanALocalPathCanReachStaysOnTheDrive) {
  std::string name;  // 252 bytes, 756 composed
  for (int i = 0; i < 63; ++i) name += "\xF0\x9D\x85\xA0";
  std::string deep = name;
  for (int i = 1; i < 22; ++i) deep += "/" + name;
  for (const char* path : {"a.txt", "keep.txt"}) testing::TempFolder::write(root() / path, path);
  put_remote(deep + "/x.txt", "x");
  three_passes_that_sync_on();
  const auto on_drive = drive_paths();
  EXPECT_TRUE(on_drive.contains(deep + "/x.txt") && on_drive.contains("keep.txt"));
  EXPECT_FALSE(on_drive.contains("a.txt"));
}

// A drive user renames a folder whose folders lie just within a whole path's 4,096 bytes so that
// the deepest would lie beyond it: the folder is not renamed here (every later scan would fail on
// it), and the pair syncs on, a deletion here still reaching the drive.
TEST_F(DriveEndToEnd, AFolderRenamedThereBeyondALocalPathsReachIsNotRenamedHere) {
  std::string deep = "d";
  for (char c = 'a'; c < 'a' + 15; ++c) deep += "/" + std::string(255, c);
  deep += "/p";  // 3,843 bytes; 4,097 once "d" is 255 bytes long
  for (const std::string& path : {deep + "/x.txt", std::string("a.txt"), std::string("keep.txt")})
    testing::TempFolder::write(root() / path, "x");
  ASSERT_TRUE(pass().outcome.ok());
  const std::string renamed(255, 'D');
  rename_remote("d", renamed);
  three_passes_that_sync_on();
  const auto on_drive = drive_paths();
  EXPECT_TRUE(on_drive.contains(renamed + deep.substr(1) + "/x.txt"));
  EXPECT_TRUE(on_drive.contains("keep.txt"));
  EXPECT_FALSE(on_drive.contains("a.txt"));
}

// A local path `within` bytes deep below `top`: fifteen folders of 255 bytes, and a last folder
// that makes up the rest.
std::string path_of_bytes_below(const std::string& top, std::size_t within) {
  std::string deep = top;
  for (char c = 'a'; c < 'a' + 15; ++c) deep += "/" + std::string(255, c);
  return deep + "/" + std::string(within - deep.size() - 1, 'z');
}

// The same below "d".
std::string local_path_of_bytes(std::size_t within) { return path_of_bytes_below("d", within); }

// Written from the pair's folder, as a path longer than a whole absolute one is reached.
void write_from_root(const fs::path& root, const std::string& path, std::string_view content) {
  RootedFs rooted(root);
  ASSERT_TRUE(rooted.make_folders(std::string(path_parent(path))).ok()) << path.size();
  auto fd = rooted.open_write(path);
  ASSERT_TRUE(fd.ok()) << path.size();
  ASSERT_TRUE(rooted.write_all(fd->get(), content).ok());
}

// "d" with its deepest folder, 4,070 bytes deep, holding "x.txt"; "a.txt" and "keep.txt" beside
// it. The deepest folder's path.
std::string deep_folder_beside_two_files(const fs::path& root) {
  const std::string deep = local_path_of_bytes(4070);
  write_from_root(root, deep + "/x.txt", "x");
  for (const char* path : {"a.txt", "keep.txt"}) testing::TempFolder::write(root / path, path);
  return deep;
}

// A local folder never synced meets a file of its name that a drive user made: the folder moves
// aside under a conflict copy's longer name. Its deepest folder lies within a whole path's
// 4,096 bytes, and must stay within it: else every later scan fails.
TEST_F(DriveEndToEnd, ALocalFolderSetAsideForADriveFileStaysWithinALocalPathsReach) {
  deep_folder_beside_two_files(root());
  put_remote("d", "a drive file");
  three_passes_that_sync_on();
  auto later = pass();
  EXPECT_TRUE(later.outcome.ok()) << "a later pass: " << error_text(later);
}

// The same for a synced folder: the drive makes it a file while a file was added here in its
// deepest folder, which then goes with the copy.
TEST_F(DriveEndToEnd, ASyncedFolderTheDriveMadeAFileOfStaysWithinALocalPathsReach) {
  const std::string deep = deep_folder_beside_two_files(root());
  ASSERT_TRUE(pass().outcome.ok());
  write_from_root(root(), deep + "/new.txt", "new");
  trash_remote("d");
  put_remote("d", "a drive file");
  for (int i = 0; i < 4; ++i) {
    auto result = pass();
    EXPECT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
  }
}

// A file the drive deleted, in a folder within a whole path's reach whose path in the local
// trash (".varnisk-sync/trash/{seconds}/...", 31 bytes longer) is not: it goes, each pass
// without an error, and never waits away from its place.
TEST_F(DriveEndToEnd, AFileTheDriveDeletedNearALocalPathsReachLeavesItsPlace) {
  const std::string deep = local_path_of_bytes(4070);
  write_from_root(root(), deep + "/x.txt", "x");
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains(deep + "/x.txt"));
  trash_remote(deep + "/x.txt");
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    EXPECT_EQ(result.outcome->errors, std::vector<std::string>{}) << "pass " << i;
    EXPECT_EQ(result.outcome->local_deletes, i == 0 ? 1u : 0u) << "pass " << i;
    RootedFs rooted(root());
    EXPECT_FALSE(rooted.stat(deep + "/x.txt").ok()) << "pass " << i;
    EXPECT_FALSE(rooted.stat(".varnisk-sync/staging/" + deep + "/x.txt").ok()) << "pass " << i;
  }
}

// A folder the drive deleted whose deepest folder lies within a whole path's reach here, yet not
// within it once the staging place's 22 bytes go before it: it still goes to the local trash.
TEST_F(DriveEndToEnd, AFolderTheDriveDeletedNearALocalPathsReachGoesToTheTrash) {
  const std::string deep = local_path_of_bytes(4085);
  write_from_root(root(), deep + "/x.txt", "x");
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains(deep + "/x.txt"));
  trash_remote("d");
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    EXPECT_EQ(result.outcome->errors, std::vector<std::string>{}) << "pass " << i;
    EXPECT_EQ(result.outcome->pending, 0u) << "pass " << i;
  }
  EXPECT_FALSE(fs::exists(root() / "d"));
}

// A drive rename not followed here (it would take the deepest folder, 4,085 bytes deep, past a
// whole path's reach) leaves the folder gone from the drive at its old place: it goes to the
// local trash like any other, with no error of its own, and the pair is left with nothing pending.
TEST_F(DriveEndToEnd, AFolderRenamedThereBeyondALocalPathsReachLeavesItsOldPlace) {
  const std::string deep = local_path_of_bytes(4085);
  write_from_root(root(), deep + "/x.txt", "x");
  ASSERT_TRUE(pass().outcome.ok());
  const std::string renamed(255, 'D');
  rename_remote("d", renamed);
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    // The new place's deepest items cannot come down here, each its own error; the old place none.
    for (const std::string& error : result.outcome->errors)
      EXPECT_TRUE(error.starts_with(renamed + "/")) << "pass " << i << ": " << error.substr(0, 300);
    EXPECT_EQ(result.outcome->pending, 0u) << "pass " << i;
  }
  EXPECT_FALSE(fs::exists(root() / "d"));
}

// "d" holding two items whose names differ only in their Unicode form (left alone on both sides
// each pass, with an error), the decomposed one a folder whose deepest folder lies 4,085 bytes
// deep, and "keep.txt".
void deep_folder_in_a_name_collision(const fs::path& root) {
  write_from_root(root, path_of_bytes_below("d/e\xCC\x81", 4085) + "/x.txt", "x");
  testing::TempFolder::write(root / "d" / "\xC3\xA9", "composed");
  testing::TempFolder::write(root / "d" / "keep.txt", "keep");
}

// A drive user renames a folder that holds a name collision: what the collision leaves alone
// still lies below the folder here, and a rename followed here must keep its deepest folder
// within a whole path's reach too, else every later scan fails.
TEST_F(DriveEndToEnd, AFolderRenamedThereKeepsANameCollisionInsideWithinALocalPathsReach) {
  deep_folder_in_a_name_collision(root());
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains("d/keep.txt"));
  rename_remote("d", std::string(255, 'D'));
  passes_that_end_well(3);
}

// The same for a local folder never synced that meets a file of its name a drive user made: it
// moves aside under a conflict copy's longer name, with the name collision inside it.
TEST_F(DriveEndToEnd, ALocalFolderSetAsideKeepsANameCollisionInsideWithinALocalPathsReach) {
  deep_folder_in_a_name_collision(root());
  put_remote("d", "a drive file");
  passes_that_end_well(3);
}

// "d" holding "keep.txt" and "hidden", which the pair's ignore list names by its path, with its
// deepest folder 4,085 bytes deep.
void deep_folder_the_ignore_list_names(PairInputs& pair, const fs::path& root) {
  const std::vector<std::string> ignored{"d/hidden/"};
  pair.ignore = compile_ignore_list({}, ignored);
  write_from_root(root, path_of_bytes_below("d/hidden", 4085) + "/x.txt", "x");
  testing::TempFolder::write(root / "d" / "keep.txt", "keep");
}

// A folder the pair's ignore list names by its path ("d/hidden/") is never scanned, however deep it
// lies; once a drive user renames "d", the path no longer names it and the scan walks it. A rename
// followed here must keep its deepest folder within a whole path's reach too.
TEST_F(DriveEndToEnd, AFolderRenamedThereKeepsAnIgnoredFolderInsideWithinALocalPathsReach) {
  deep_folder_the_ignore_list_names(pair, root());
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains("d/keep.txt"));
  rename_remote("d", std::string(255, 'D'));
  passes_that_end_well(3);
}

// The same for a local folder never synced that meets a file of its name a drive user made: it
// moves aside under a conflict copy's longer name, and the ignore list no longer names what it holds.
TEST_F(DriveEndToEnd, ALocalFolderSetAsideKeepsAnIgnoredFolderInsideWithinALocalPathsReach) {
  deep_folder_the_ignore_list_names(pair, root());
  put_remote("d", "a drive file");
  passes_that_end_well(3);
}

// A file edited on both sides, 4,076 bytes deep: its conflict copy's longer name lies past 4,096
// bytes, yet a file there is still opened from its folder, which the scan lists. Both edits must
// end on both sides, not wait with an error every pass.
TEST_F(DriveEndToEnd, AFileEditedOnBothSidesNearALocalPathsReachEndsInAConflictCopy) {
  const std::string deep = local_path_of_bytes(4070);
  const std::string file = deep + "/x.txt";
  write_from_root(root(), file, "x");
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains(file));
  put_remote(file, "edited there");
  write_from_root(root(), file, "edited here, longer");
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    for (const std::string& error : result.outcome->errors) ADD_FAILURE() << "pass " << i << ": ..." << error.substr(error.size() - 40);
  }
  const auto on_drive = drive_paths();
  EXPECT_EQ(std::count_if(on_drive.begin(), on_drive.end(), [&](const std::string& p) { return p.starts_with(deep + "/"); }), 2);
  auto here = RootedFs(root()).list(deep);
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here->size(), 2u);
}

// A folder a pass cut short left in the staging place, whose place a file took meanwhile, goes back
// beside it under a conflict copy's longer name only while its deepest item stays within a whole
// path's reach: else it waits where it is, and the pair syncs on.
TEST_F(DriveEndToEnd, AStagedFolderPutBackBesideAFileStaysWithinALocalPathsReach) {
  const std::string deep = local_path_of_bytes(4060);
  write_from_root(root(), ".varnisk-sync/staging/" + deep + "/x.txt", "x");
  testing::TempFolder::write(root() / "d", "a file in its place");
  for (const char* path : {"a.txt", "keep.txt"}) testing::TempFolder::write(root() / path, path);
  three_passes_that_sync_on();
  EXPECT_TRUE(RootedFs(root()).stat(".varnisk-sync/staging/" + deep + "/x.txt").ok());
}

// "d" holding "note.txt" and a file whose own path lies past a whole path's 4,096 bytes (its folder
// 4,000 bytes deep, within reach), as a file's conflict copy may lie. The deep file's path.
std::string file_past_reach_in_a_folder_within_it(const fs::path& root) {
  const std::string file = local_path_of_bytes(4000) + "/" + std::string(150, 'f') + ".txt";
  write_from_root(root, file, "past reach");
  testing::TempFolder::write(root / "d" / "note.txt", "note");
  return file;
}

// A drive user renames "d" to a name as long while "note.txt" in it is edited here. No item below
// lies any deeper and the deep file is still reached through its folder, so the rename is followed
// as for any folder: the edit goes to "e", and "d" is not made again on the drive.
TEST_F(DriveEndToEnd, AFolderHoldingAFilePastALocalPathsReachIsRenamedHereAsThere) {
  const std::string file = file_past_reach_in_a_folder_within_it(root());
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(drive_paths().contains(file));
  testing::TempFolder::write(root() / "d" / "note.txt", "edited here");
  rename_remote("d", "e");
  auto renamed = pass();
  ASSERT_TRUE(renamed.outcome.ok()) << error_text(renamed);
  EXPECT_EQ(renamed.outcome->moved, 1u);
  EXPECT_EQ(renamed.outcome->downloaded, 0u);
  passes_that_end_well(2);
  EXPECT_FALSE(drive_paths().contains("d"));
  EXPECT_FALSE(fs::exists(root() / "d"));
  EXPECT_EQ(testing::TempFolder::read(root() / "e" / "note.txt"), "edited here");
}

// A local folder never synced, holding such a file, meets a file of its name that a drive user
// made: the conflict copy's longer name keeps its deepest folder within reach and the deep file is
// reached through its folder, so the folder moves aside and the drive's file comes down, with no
// error left each pass.
TEST_F(DriveEndToEnd, ALocalFolderHoldingAFilePastALocalPathsReachIsSetAsideForADriveFile) {
  file_past_reach_in_a_folder_within_it(root());
  put_remote("d", "a drive file");
  for (int i = 0; i < 2; ++i) {
    auto result = pass();
    ASSERT_TRUE(result.outcome.ok()) << "pass " << i << ": " << error_text(result);
    EXPECT_EQ(result.outcome->errors, std::vector<std::string>{}) << "pass " << i;
  }
  EXPECT_TRUE(fs::is_regular_file(root() / "d"));
}

void DriveEndToEnd::file_rename_there_is_followed_here(const std::string& file) {
  ASSERT_TRUE(drive_paths().contains(file));
  const std::string name = std::string(150, 'g') + ".txt";
  rename_remote(file, name);
  auto moved = pass();
  ASSERT_TRUE(moved.outcome.ok()) << error_text(moved);
  EXPECT_EQ(moved.outcome->moved, 1u);
  EXPECT_EQ(moved.outcome->downloaded, 0u);
  EXPECT_EQ(moved.outcome->local_deletes, 0u);
  passes_that_end_well(2);
  EXPECT_FALSE(drive_paths().contains(file));
  EXPECT_FALSE(RootedFs(root()).stat(file).ok());
  EXPECT_TRUE(drive_paths().contains(std::string(path_parent(file)) + "/" + name));
}

// The file past a whole path's reach (fixture above) renamed there to a name as long: it is reached
// through its folder, within reach, under either name, so the rename is followed as for any file.
TEST_F(DriveEndToEnd, AFilePastALocalPathsReachIsRenamedHereAsThere) {
  const std::string file = file_past_reach_in_a_folder_within_it(root());
  ASSERT_TRUE(pass().outcome.ok());
  file_rename_there_is_followed_here(file);
}

// The same for a file within reach that a drive user's rename takes past it: its folder stays
// within reach, so the rename is followed here too.
TEST_F(DriveEndToEnd, AFileRenamedThereBeyondALocalPathsReachIsRenamedHereAsThere) {
  const std::string file = local_path_of_bytes(4000) + "/x.txt";
  write_from_root(root(), file, "x");
  ASSERT_TRUE(pass().outcome.ok());
  file_rename_there_is_followed_here(file);
}

// The drive moves the pair's folder into another folder: one it already had (the control), then
// one it makes in the same change-feed page. The pair follows its folder each time and syncs
// on, in that pass and the next (whose state the first one saved).
TEST_F(DriveEndToEnd, ThePairsDriveFolderIsFollowedWhereverItMoves) {
  testing::TempFolder::write(root() / "a.txt", "A");
  ASSERT_TRUE(pass().outcome.ok());
  const auto folder_beside_root = [&](const std::string& name) {
    return core::parse_strict_json(peer.call("POST", "/_peer/drive/folder_beside_root", core::Json{{"name", name}}.dump()))
        ->at("id")
        .get<std::string>();
  };
  const std::string existing = folder_beside_root("Existing");
  ASSERT_TRUE(pass().outcome.ok());
  for (const auto& [name, parent] : {std::pair<std::string, std::string>{"existing", existing}, {"made", ""}}) {
    SCOPED_TRACE(name);
    const std::string into = parent.empty() ? folder_beside_root("Made") : parent;
    peer.call("POST", "/_peer/drive/move_root", core::Json{{"parent_id", into}}.dump());
    put_remote(name + "-remote.txt", "from the drive");
    testing::TempFolder::write(root() / (name + "-local.txt"), "from here");
    auto moved = pass();
    ASSERT_TRUE(moved.outcome.ok()) << error_text(moved);
    EXPECT_EQ(moved.outcome->downloaded, 1u);
    EXPECT_EQ(moved.outcome->uploaded, 1u);
    EXPECT_EQ(local_paths(), drive_paths());
    EXPECT_TRUE(local_paths().contains(name + "-remote.txt"));
    put_remote(name + "-later.txt", "later");
    auto next = pass();
    ASSERT_TRUE(next.outcome.ok()) << error_text(next);
    EXPECT_EQ(next.outcome->downloaded, 1u);
  }
  EXPECT_EQ(local_paths().size(), 7u);
}

// A move carried out on one side is stored at once: a pass killed after it leaves the base at
// the new paths, so a file the drive then deletes is deleted here too, not brought back.
TEST_F(DriveEndToEnd, AKillAfterADriveMoveBringsNoDeletedFileBack) {
  testing::TempFolder::write(root() / "old" / "a.txt", "A");
  testing::TempFolder::write(root() / "old" / "b.txt", "B");
  ASSERT_TRUE(pass().outcome.ok());
  rename_remote("old", "new");
  killed_pass();
  ASSERT_EQ(local_paths(), (std::set<std::string>{"new", "new/a.txt", "new/b.txt"})) << "the move was made here";
  trash_remote("new/a.txt");

  auto next = pass();
  ASSERT_TRUE(next.outcome.ok()) << error_text(next);
  EXPECT_EQ(next.outcome->uploaded, 0u);
  const std::set<std::string> left{"new", "new/b.txt"};
  EXPECT_EQ(drive_paths(), left) << "a file the drive deleted came back";
  EXPECT_EQ(local_paths(), left);
}

// Both sides moved the folder (here after a kill that followed the local move): one copy,
// at the drive's place, and the file the drive deleted stays deleted.
TEST_F(DriveEndToEnd, AKillAfterALocalMoveLeavesOneCopyWhenTheDriveMovesItToo) {
  testing::TempFolder::write(root() / "old" / "a.txt", "A");
  testing::TempFolder::write(root() / "old" / "b.txt", "B");
  ASSERT_TRUE(pass().outcome.ok());
  fs::rename(root() / "old", root() / "mine");
  killed_pass();
  ASSERT_EQ(drive_paths(), (std::set<std::string>{"mine", "mine/a.txt", "mine/b.txt"})) << "the move was made there";
  rename_remote("mine", "theirs");
  trash_remote("theirs/a.txt");

  auto next = pass();
  ASSERT_TRUE(next.outcome.ok()) << error_text(next);
  EXPECT_EQ(next.outcome->uploaded + next.outcome->downloaded, 0u);
  const std::set<std::string> one_copy{"theirs", "theirs/b.txt"};
  EXPECT_EQ(drive_paths(), one_copy);
  EXPECT_EQ(local_paths(), one_copy);
  EXPECT_EQ(testing::TempFolder::read(root() / "theirs" / "b.txt"), "B");
}

// A kill at the state's write right after a move, of each kind: the restart finds the base at
// the old paths while both sides hold the moved items at the new ones. The base follows the move,
// so a file the other side deleted while the program was down stays deleted.
class DriveEndToEndKilledMove;
struct KilledMove {
  const char* name;
  std::function<void(DriveEndToEndKilledMove&)> move;  // before the killed pass
  std::string moved_to;                                // where the folder is on both sides after it
  bool drive_deletes;                                  // which side then deletes the folder's "a.txt"
};

void PrintTo(const KilledMove& move, std::ostream* out) { *out << move.name; }

class DriveEndToEndKilledMove : public DriveEndToEnd, public ::testing::WithParamInterface<KilledMove> {
 public:
  void move_locally(const std::string& to) { fs::rename(root() / "old", root() / to); }
  void move_on_the_drive(const std::string& to) { rename_remote("old", to); }
};

TEST_P(DriveEndToEndKilledMove, BringsNoDeletedFileBack) {
  testing::TempFolder::write(root() / "old" / "a.txt", "A");
  testing::TempFolder::write(root() / "old" / "b.txt", "B");
  ASSERT_TRUE(pass().outcome.ok());
  GetParam().move(*this);
  pass_killed_at_its_first_state_write();
  const std::string to = GetParam().moved_to;
  const std::set<std::string> moved{to, to + "/a.txt", to + "/b.txt"};
  ASSERT_EQ(local_paths(), moved) << "the move was made here";
  ASSERT_EQ(drive_paths(), moved) << "the move was made there";
  if (GetParam().drive_deletes) trash_remote(to + "/a.txt");
  else fs::remove(root() / to / "a.txt");

  auto next = pass();
  ASSERT_TRUE(next.outcome.ok()) << error_text(next);
  EXPECT_EQ(next.outcome->uploaded + next.outcome->downloaded, 0u) << "the deleted file came back";
  const std::set<std::string> left{to, to + "/b.txt"};
  EXPECT_EQ(drive_paths(), left);
  EXPECT_EQ(local_paths(), left);
  EXPECT_EQ(testing::TempFolder::read(root() / to / "b.txt"), "B");
}

const KilledMove kKilledMoves[] = {
    {"a_drive_move", [](DriveEndToEndKilledMove& t) { t.move_on_the_drive("new"); }, "new", false},
    {"a_local_move", [](DriveEndToEndKilledMove& t) { t.move_locally("mine"); }, "mine", true},
    {"a_move_on_both_sides",
     [](DriveEndToEndKilledMove& t) {
       t.move_locally("mine");
       t.move_on_the_drive("theirs");
     },
     "theirs", true},
};

INSTANTIATE_TEST_SUITE_P(AfterEachKindOfMove, DriveEndToEndKilledMove, ::testing::ValuesIn(kKilledMoves),
                         [](const ::testing::TestParamInfo<KilledMove>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnisk::sync

namespace varnisk::sync {
namespace {

// The pair folder goes away while the drive user edits keep1.txt and adds dnew.txt, and comes
// back: a mount gone leaves an empty folder at the pair's path (here the folder is moved aside
// and an empty one made in its place). Above the mass-delete guard's threshold (84 items) and
// under it (40).
class PairFolderAway : public DriveEndToEnd, public ::testing::WithParamInterface<std::size_t> {
 protected:
  std::size_t drive_requests() { return core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"))->size(); }
};

TEST_P(PairFolderAway, NothingMovesWhileItIsAwayAndNothingIsLostWhenItReturns) {
  const std::size_t items = GetParam();  // a folder, a file in it, and the rest beside it
  testing::TempFolder::write(root() / "sub" / "inner.txt", "inner");
  for (std::size_t i = 0; i + 2 < items; ++i)
    testing::TempFolder::write(root() / ("keep" + std::to_string(i) + ".txt"), "keep " + std::to_string(i));
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_EQ(drive_paths().size(), items);
  EXPECT_TRUE(fs::exists(root() / ".varnisk-sync" / "folder-id")) << "a new pair marks its folder";

  const fs::path away = dir.path() / "away";
  fs::rename(root(), away);
  fs::create_directory(root());
  put_remote("keep1.txt", "the drive user's edit");
  put_remote("dnew.txt", "new on the drive");
  const std::set<std::string> on_drive = drive_paths();
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = drive_requests();
    auto result = pass();
    EXPECT_EQ(error_text(result), "local-missing");
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(drive_requests(), before) << "a pass of a folder that went away asked the drive";
    EXPECT_TRUE(fs::is_empty(root())) << "something came down into the empty folder";
    EXPECT_EQ(drive_paths(), on_drive) << "the drive changed while the folder was away";
  }

  fs::remove(root());
  fs::rename(away, root());
  auto back = pass();
  ASSERT_TRUE(back.outcome.ok()) << error_text(back);
  EXPECT_EQ(back.outcome->uploaded + back.outcome->remote_deletes + back.outcome->local_deletes, 0u);
  EXPECT_EQ(testing::TempFolder::read(root() / "keep1.txt"), "the drive user's edit");
  EXPECT_EQ(testing::TempFolder::read(root() / "dnew.txt"), "new on the drive");
  EXPECT_EQ(drive_paths(), on_drive);
  EXPECT_EQ(drive_tree()["keep1.txt"]["sha256"], sha_of("the drive user's edit"));
  EXPECT_EQ(local_paths(), on_drive);

  // Copied whole to another disk (another folder in its place): the mark came along, so it syncs on.
  const fs::path copy = dir.path() / "copy";
  fs::copy(root(), copy, fs::copy_options::recursive);
  fs::remove_all(root());
  fs::rename(copy, root());
  put_remote("after-copy.txt", "after the copy");
  auto copied = pass();
  ASSERT_TRUE(copied.outcome.ok()) << error_text(copied);
  EXPECT_EQ(testing::TempFolder::read(root() / "after-copy.txt"), "after the copy");
  EXPECT_EQ(copied.outcome->remote_deletes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Items, PairFolderAway, ::testing::Values(std::size_t{84}, std::size_t{40}));

// Copies a folder whole with its items' times, as `cp -a` does (the pair's mark comes along).
void copy_with_times(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it)
    fs::last_write_time(to / fs::relative(it->path(), from), fs::last_write_time(it->path()));
}

// A backup of the pair's folder (taken an hour before the work that follows) is put back in the
// folder's place: by a whole copy (another inode) or in place (the folder keeps its inode).
enum class Restore { ByCopy, InPlace };

class RestoredBackup : public DriveEndToEnd, public ::testing::WithParamInterface<Restore> {
 protected:
  void put_back(const fs::path& backup) {
    if (GetParam() == Restore::ByCopy) {
      fs::remove_all(root());
      fs::rename(backup, root());
      return;
    }
    // As `rsync -a --delete backup/ folder/`: the backup's files over the folder's, the rest gone.
    for (const auto& path : local_paths())
      if (!fs::exists(backup / path)) fs::remove_all(root() / path);
    for (auto it = fs::recursive_directory_iterator(backup); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path rel = fs::relative(it->path(), backup);
      if (it->is_directory() || *rel.begin() == ".varnisk-sync") continue;
      const fs::path temp = root() / (rel.string() + ".rsync-temp");
      fs::copy_file(it->path(), temp);
      fs::last_write_time(temp, fs::last_write_time(it->path()));
      fs::rename(temp, root() / rel);
    }
  }
};

TEST_P(RestoredBackup, LosesNoNewerVersion) {
  testing::TempFolder::write(root() / "a.txt", "a before");
  testing::TempFolder::write(root() / "b.txt", "b before");
  ASSERT_TRUE(pass().outcome.ok());
  const fs::path backup = dir.path() / "backup";
  copy_with_times(root(), backup);
  for (const char* name : {"a.txt", "b.txt"})
    fs::last_write_time(backup / name, fs::last_write_time(backup / name) - std::chrono::hours(1));
  testing::TempFolder::write(root() / "a.txt", "a after");
  testing::TempFolder::write(root() / "n.txt", "new here");
  put_remote("b.txt", "b after");
  put_remote("m.txt", "new there");
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_EQ(drive_paths(), (std::set<std::string>{"a.txt", "b.txt", "m.txt", "n.txt"}));

  put_back(backup);
  auto restored = pass();
  ASSERT_TRUE(restored.outcome.ok()) << error_text(restored);
  EXPECT_TRUE(requests("DELETE").empty()) << "a newer file went to the drive's trash";
  const core::Json tree = drive_tree();
  EXPECT_EQ(tree["a.txt"]["sha256"], sha_of("a after"));
  EXPECT_EQ(tree["b.txt"]["sha256"], sha_of("b after"));
  EXPECT_EQ(tree["n.txt"]["sha256"], sha_of("new here"));
  EXPECT_EQ(tree["m.txt"]["sha256"], sha_of("new there"));
  std::multiset<std::string> digests;
  for (const auto& [path, node] : tree.items())
    if (node.is_object()) digests.insert(node["sha256"].get<std::string>());
  EXPECT_EQ(digests.count(sha_of("a before")) + digests.count(sha_of("b before")), 2u) << "an older version was lost";
  EXPECT_EQ(testing::TempFolder::read(root() / "a.txt"), "a after");
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "b after");
  // By a copy the pass merges, and what the backup lacks comes down; in place, the deletions wait
  // for the user.
  EXPECT_EQ(restored.outcome->waiting, GetParam() == Restore::InPlace);
  EXPECT_EQ(fs::exists(root() / "n.txt") && fs::exists(root() / "m.txt"), GetParam() == Restore::ByCopy);
}

INSTANTIATE_TEST_SUITE_P(Ways, RestoredBackup, ::testing::Values(Restore::ByCopy, Restore::InPlace),
                         [](const ::testing::TestParamInfo<Restore>& info) {
                           return std::string(info.param == Restore::ByCopy ? "ByCopy" : "InPlace");
                         });

// The pair's folder copied whole with its times to a new inode (another disk) and put in its
// place: every file is the drive's, so the pass asks the drive for nothing but its listing.
TEST_F(DriveEndToEnd, AWholeCopyOfAnUnchangedFolderSyncsOnWithNoRequestButTheListing) {
  testing::TempFolder::write(root() / "a.txt", "A");
  testing::TempFolder::write(root() / "d" / "b.txt", "B");
  put_remote("c.txt", "C");
  ASSERT_TRUE(pass().outcome.ok());
  ASSERT_TRUE(pass().outcome.ok());
  const fs::path copy = dir.path() / "copy";
  copy_with_times(root(), copy);
  fs::remove_all(root());
  fs::rename(copy, root());
  const std::size_t before = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"))->size();
  auto copied = pass();
  ASSERT_TRUE(copied.outcome.ok()) << error_text(copied);
  const auto all = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests")).value();
  ASSERT_EQ(all.size(), before + 1) << all.dump();
  EXPECT_EQ(all[before]["path"], "/api/v1/drive/sync/changes");
  EXPECT_EQ(local_paths(), drive_paths());
  // The copy is the pair's folder now: the next pass syncs it as before.
  fs::remove(root() / "a.txt");
  auto next = pass();
  ASSERT_TRUE(next.outcome.ok()) << error_text(next);
  EXPECT_EQ(next.outcome->remote_deletes, 1u);
}

}  // namespace
}  // namespace varnisk::sync

namespace varnisk::sync {
namespace {

// Deleted here: "del-a.txt", "del-b.txt", "del-f" (with "x.txt") and "del-z.txt". A drive user
// edits "del-b.txt" once the pass has listed the drive, before it looks again (the control);
// then the drive takes 3 s over the first DELETE (the fixture holds it until the test has made
// its edits, and the 3 s pass on the pass's clock), during which the user edits "del-z.txt" and
// adds "del-f/new.txt". Nothing the user touched goes to the drive's trash: it comes back here.
// The drive gives a feed position, or none (then a file is looked at by itself, and the drive is
// listed whole before the folder goes).
class DriveEndToEndSlowDeletes : public DriveEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  // A listing, or a question about one node (not its content).
  static bool is_look(const net::HttpRequest& request) {
    if (request.url.starts_with("/api/v1/drive/sync/")) return true;
    return request.method == "GET" && request.url.starts_with("/api/v1/drive/nodes/") &&
           !request.url.ends_with("/content");
  }
  std::size_t held() { return core::parse_strict_json(peer.call("GET", "/_peer/drive/held"))->at("held").get<std::size_t>(); }
  std::string local(const std::string& path) { return testing::TempFolder::read(root() / path); }
};

TEST_P(DriveEndToEndSlowDeletes, WhatTheDriveUserTouchedDuringADeletionIsNeverTrashed) {
  peer.call("POST", "/_peer/drive/feed_position", core::Json{{"given", GetParam()}}.dump());
  for (const char* path : {"del-a.txt", "del-b.txt", "del-f/x.txt", "del-z.txt", "keep.txt"})
    testing::TempFolder::write(root() / path, path);
  ASSERT_TRUE(pass().outcome.ok());
  for (const char* path : {"del-a.txt", "del-b.txt", "del-f", "del-z.txt"}) fs::remove_all(root() / path);

  // The pass's first look before its deletions: its second read of the change feed, or on a drive
  // without a feed position its first question about one node.
  before_request = [&, looks = 0](const net::HttpRequest& request) mutable {
    if (is_look(request) && ++looks == 2) put_remote("del-b.txt", "edited before the look");
  };
  const auto first_deletion = core::parse_strict_json(peer.call("GET", "/_peer/drive/id?path=del-a.txt"))->at("id");
  peer.call("POST", "/_peer/drive/hold",
            core::Json{{"path", "/api/v1/drive/nodes/" + first_deletion.get<std::string>()}}.dump());
  bool edited = false;
  auto result = pass_while([&] {
    if (edited || held() == 0) return;
    edited = true;
    put_remote("del-z.txt", "edited during the first deletion");
    put_remote("del-f/new.txt", "added during the first deletion");
    clock.advance(3s);
    peer.call("POST", "/_peer/drive/release");
  });
  before_request = nullptr;
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_TRUE(edited) << "the first deletion was never held";
  EXPECT_EQ(result.outcome->remote_deletes, 1u) << "del-a.txt";
  EXPECT_EQ(result.outcome->held_back, 3u) << "del-b.txt, del-f and del-z.txt";
  EXPECT_EQ(requests("DELETE").size(), 1u);

  settle([this] { return pass(); });
  const std::set<std::string> left{"del-b.txt", "del-f", "del-f/new.txt", "del-z.txt", "keep.txt"};
  EXPECT_EQ(drive_paths(), left);
  EXPECT_EQ(local_paths(), left);
  EXPECT_EQ(local("del-b.txt"), "edited before the look");
  EXPECT_EQ(local("del-z.txt"), "edited during the first deletion");
  EXPECT_EQ(local("del-f/new.txt"), "added during the first deletion");
}

// A drive user renames two files to names no local file bears while one of them is deleted here.
// Both leave the pair's picture as a listing leaves such a node out, whether the pass reads the
// change feed or lists the drive: the drive keeps both under their new names, and the one still
// here goes to the local trash.
TEST_P(DriveEndToEndSlowDeletes, AFileRenamedThereToANameNoLocalFileBearsIsNeverDeletedThere) {
  peer.call("POST", "/_peer/drive/feed_position", core::Json{{"given", GetParam()}}.dump());
  for (const char* path : {"b.txt", "c.txt", "keep.txt"}) testing::TempFolder::write(root() / path, path);
  ASSERT_TRUE(pass().outcome.ok());
  const std::string b_name(256, 'b'), c_name(256, 'c');
  rename_remote("b.txt", b_name);
  rename_remote("c.txt", c_name);
  fs::remove(root() / "c.txt");
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(result.outcome->remote_deletes, 0u);
  settle([this] { return pass(); });
  EXPECT_EQ(requests("DELETE").size(), 0u);
  EXPECT_EQ(drive_paths(), (std::set<std::string>{b_name, c_name, "keep.txt"}));
  EXPECT_EQ(local_paths(), (std::set<std::string>{"keep.txt"}));
}

// The pair's own folder renamed on the drive to a name no local file bears: no local item is
// named by it, so the pair syncs on, and a deletion here still reaches the drive.
TEST_P(DriveEndToEndSlowDeletes, ThePairsFolderRenamedThereToANameNoLocalFileBearsSyncsOn) {
  peer.call("POST", "/_peer/drive/feed_position", core::Json{{"given", GetParam()}}.dump());
  for (const char* path : {"a.txt", "keep.txt"}) testing::TempFolder::write(root() / path, path);
  ASSERT_TRUE(pass().outcome.ok());
  peer.call("POST", "/_peer/drive/rename_root", core::Json{{"name", std::string(256, 'r')}}.dump());
  fs::remove(root() / "a.txt");
  auto result = pass();
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(result.outcome->remote_deletes, 1u);
  EXPECT_EQ(drive_paths(), (std::set<std::string>{"keep.txt"}));
  EXPECT_EQ(local_paths(), (std::set<std::string>{"keep.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveEndToEndSlowDeletes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "with_a_feed_position" : "without_a_feed_position");
                         });


// A pair folder on a disk of its own that comes back under another device number (a remount, a
// disk on another port) is the same folder: what was deleted meanwhile on either side stays
// deleted and an edit goes up, whether the program passed while the disk was away or not.
TEST_F(DriveEndToEnd, APairFolderBackUnderAnotherDeviceNumberIsTheSameFolder) {
  testing::LoopDisk disk(dir / "disk.img", dir / "disk");
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  pair_folder = dir / "disk" / "Sync";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) testing::TempFolder::write(root() / name, name);
  ASSERT_TRUE(pass().outcome.ok());
  fs::remove(root() / "a.txt");
  fs::remove(root() / "b.txt");
  trash_remote("c.txt");
  testing::TempFolder::write(root() / "d.txt", "d edited");
  const dev_t before = disk.device();

  ASSERT_TRUE(disk.unmount()) << disk.unavailable();
  const auto away = pass();
  EXPECT_EQ(error_text(away), "local-missing") << "a pass while the disk was away";
  ASSERT_TRUE(disk.mount_again_elsewhere()) << disk.unavailable();
  ASSERT_NE(disk.device(), before) << "the disk came back under the same device number";

  const auto back = pass();
  ASSERT_TRUE(back.outcome.ok()) << error_text(back);
  EXPECT_TRUE(back.outcome->conflicts.empty());
  EXPECT_EQ(back.outcome->remote_deletes, 2u) << "a.txt and b.txt";
  const std::set<std::string> left{"d.txt", "e.txt"};
  EXPECT_EQ(drive_paths(), left) << "a deletion was undone";
  EXPECT_EQ(local_paths(), left) << "a deletion was undone";
  EXPECT_EQ(drive_tree()["d.txt"]["sha256"], sha_of("d edited"));
  EXPECT_EQ(testing::TempFolder::read(root() / "d.txt"), "d edited");
}

// A backup put back after the damaged folder was removed (`rm -rf Sync; cp -r backup Sync`), where
// ext4 hands the copy the removed folder's inode number: the copy is merged with the drive, so what
// was made since the backup on either side stays, and the backup's older bytes replace nothing.
TEST_F(DriveEndToEnd, ABackupPutBackInTheRemovedFoldersPlaceLosesNothing) {
  testing::LoopDisk disk(dir / "disk.img", dir / "disk");
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  pair_folder = dir / "disk" / "Sync";
  testing::TempFolder::write(root() / "a.txt", "a before");
  testing::TempFolder::write(root() / "b.txt", "b before");
  ASSERT_TRUE(pass().outcome.ok());
  const fs::path backup = dir / "disk" / "backup";
  fs::copy(root(), backup, fs::copy_options::recursive);
  testing::TempFolder::write(root() / "a.txt", "a after");
  testing::TempFolder::write(root() / "made here.txt", "made here");
  put_remote("b.txt", "b after");
  put_remote("made there.txt", "made there");
  ASSERT_TRUE(pass().outcome.ok());
  struct stat removed {};
  ASSERT_EQ(::stat(root().c_str(), &removed), 0);

  fs::remove_all(root());
  fs::copy(backup, root(), fs::copy_options::recursive);
  struct stat copy {};
  ASSERT_EQ(::stat(root().c_str(), &copy), 0);
  EXPECT_EQ(copy.st_ino, removed.st_ino) << "ext4 gave the copy another inode number: not the case this shows";

  const auto restored = pass();
  ASSERT_TRUE(restored.outcome.ok()) << error_text(restored);
  EXPECT_TRUE(requests("DELETE").empty()) << "something made since the backup went to the drive's trash";
  const core::Json tree = drive_tree();
  EXPECT_EQ(tree["a.txt"]["sha256"], sha_of("a after")) << "older bytes over newer ones";
  EXPECT_EQ(tree["b.txt"]["sha256"], sha_of("b after")) << "older bytes over newer ones";
  EXPECT_TRUE(tree.contains("made here.txt"));
  EXPECT_TRUE(tree.contains("made there.txt"));
  EXPECT_EQ(testing::TempFolder::read(root() / "a.txt"), "a after");
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "b after");
  EXPECT_EQ(testing::TempFolder::read(root() / "made there.txt"), "made there");
  EXPECT_EQ(restored.outcome->conflicts.size(), 2u) << "the backup's a.txt and b.txt, kept as copies";
}

// The drive answers each DELETE in 0.1 s, timed on the program's own clock. "del-a.txt" and
// "del-b.txt" are deleted here; a drive user saves an edit of "del-b.txt" while the pass deletes
// "del-a.txt". Each DELETE goes only after a look of its own, begun once the DELETE before was
// answered: the edit is seen, "del-b.txt" is held back, and it comes back here.
TEST_P(DriveEndToEndSlowDeletes, AnEditSavedDuringOneDeletionIsNeverTrashedWithTheNext) {
  peer.call("POST", "/_peer/drive/feed_position", core::Json{{"given", GetParam()}}.dump());
  for (const char* path : {"del-a.txt", "del-b.txt", "keep.txt"}) testing::TempFolder::write(root() / path, path);
  ASSERT_TRUE(pass().outcome.ok());
  for (const char* path : {"del-a.txt", "del-b.txt"}) fs::remove(root() / path);
  const std::string a = drive_id("del-a.txt"), b = drive_id("del-b.txt");

  peer.call("POST", "/_peer/drive/delay", core::Json{{"method", "DELETE"}, {"ms", 100}}.dump());
  before_request = [&, deletes = 0](const net::HttpRequest& request) mutable {
    if (request.method == "DELETE" && ++deletes == 1) put_remote("del-b.txt", "edited during the first deletion");
  };
  const std::size_t before = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests"))->size();
  pass_clock = &core::system_clock();
  auto result = pass();
  pass_clock = nullptr;
  before_request = nullptr;
  ASSERT_TRUE(result.outcome.ok()) << error_text(result);
  EXPECT_EQ(result.outcome->remote_deletes, 1u) << "del-a.txt";
  EXPECT_EQ(result.outcome->held_back, 1u) << "del-b.txt";

  // After the pass's own listing: a look, the DELETE, and a look of its own for the next one.
  const auto all = core::parse_strict_json(peer.call("GET", "/_peer/drive/requests")).value();
  std::vector<std::string> after;
  for (std::size_t i = before + 1; i < all.size(); ++i)
    after.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
  const std::string nodes = "/api/v1/drive/nodes/";
  const std::vector<std::string> looks_and_deletes =
      GetParam() ? std::vector<std::string>{"GET /api/v1/drive/sync/changes", "DELETE " + nodes + a,
                                            "GET /api/v1/drive/sync/changes"}
                 : std::vector<std::string>{"GET " + nodes + a, "DELETE " + nodes + a, "GET " + nodes + b};
  EXPECT_EQ(after, looks_and_deletes);

  peer.call("POST", "/_peer/drive/delay", core::Json{{"method", "DELETE"}, {"ms", 0}}.dump());
  settle([this] { return pass(); });
  EXPECT_EQ(local("del-b.txt"), "edited during the first deletion");
  EXPECT_EQ(drive_paths(), (std::set<std::string>{"del-b.txt", "keep.txt"}));
  EXPECT_EQ(local_paths(), (std::set<std::string>{"del-b.txt", "keep.txt"}));
}

}  // namespace
}  // namespace varnisk::sync

namespace varnisk::sync {
namespace {

// The pair's folder on exFAT through FUSE, as a USB stick is mounted (scripts/checks/exfat.sh
// mounts one): neither RENAME_NOREPLACE nor hard links. Files still arrive, and moves, trash moves
// and conflict copies still place their items.
class DriveEndToEndOnExfat : public DriveEndToEnd {
 protected:
  void SetUp() override {
    const char* mounted = std::getenv("VARNISK_EXFAT_DIR");
    if (!mounted) GTEST_SKIP() << "needs an exFAT file system through FUSE (scripts/checks/exfat.sh)";
    on_stick.emplace(fs::path(mounted));
    pair_folder = on_stick->path() / "pair";
    fs::create_directories(pair_folder);
  }
  std::optional<testing::TempFolder> on_stick;
};

TEST_F(DriveEndToEndOnExfat, FilesArriveAndItemsMoveWithoutReplacingAny) {
  put_remote("from-drive.txt", "from the drive");
  put_remote("folder/inner.txt", "inner");
  put_remote("both.txt", "base");
  put_remote("gone.txt", "gone");
  testing::TempFolder::write(root() / "from-here.txt", "from here");
  auto first = pass();
  ASSERT_TRUE(first.outcome.ok()) << error_text(first);
  EXPECT_TRUE(first.outcome->errors.empty()) << ::testing::PrintToString(first.outcome->errors);
  EXPECT_EQ(first.outcome->downloaded, 5u) << "four files and a folder";
  EXPECT_EQ(local_paths(), drive_paths());
  EXPECT_EQ(testing::TempFolder::read(root() / "folder" / "inner.txt"), "inner");

  rename_remote("folder", "renamed");
  trash_remote("gone.txt");
  put_remote("both.txt", "theirs");
  // Another size: exFAT keeps times in whole seconds, so an edit of the same size within the
  // second the file was placed in shows neither in its size nor in its time.
  testing::TempFolder::write(root() / "both.txt", "mine, edited here");
  auto second = pass();
  ASSERT_TRUE(second.outcome.ok()) << error_text(second);
  EXPECT_TRUE(second.outcome->errors.empty()) << ::testing::PrintToString(second.outcome->errors);
  EXPECT_EQ(second.outcome->moved, 1u);
  EXPECT_EQ(second.outcome->local_deletes, 1u);
  ASSERT_EQ(second.outcome->conflicts.size(), 1u);
  EXPECT_EQ(local_paths(), drive_paths());
  EXPECT_EQ(testing::TempFolder::read(root() / "renamed" / "inner.txt"), "inner");
  EXPECT_EQ(testing::TempFolder::read(root() / "both.txt"), "theirs");
  EXPECT_EQ(testing::TempFolder::read(root() / second.outcome->conflicts[0]), "mine, edited here");
  EXPECT_FALSE(fs::exists(root() / "gone.txt"));
  settle([this] { return pass(); });
  EXPECT_EQ(local_paths(), drive_paths());
}

// The stick's times are whole seconds or two: a file the pass downloads and the user saves again
// within that tick, at the same size, keeps the time recorded for it. Its content is compared at
// the next pass (the mark goes through the state file), so the edit goes up and is not later
// overwritten by the drive's next version.
TEST_F(DriveEndToEndOnExfat, ASameSizeEditInTheTickOfADownloadGoesUp) {
  put_remote("doc.txt", "from the drive");
  pass_clock = &core::system_clock();  // the program's own clock, which gives the stick its times
  auto first = pass();
  pass_clock = nullptr;
  ASSERT_TRUE(first.outcome.ok()) << error_text(first);
  EXPECT_EQ(first.outcome->downloaded, 1u);
  struct stat placed {};
  ASSERT_EQ(::stat((root() / "doc.txt").c_str(), &placed), 0);
  testing::TempFolder::write(root() / "doc.txt", "edited on usb!");
  // Saved within the tick of the download: the stick holds the same time.
  sync_testing::set_times_ns(root() / "doc.txt", placed.st_mtim.tv_sec * 1000000000LL + placed.st_mtim.tv_nsec);
  auto second = pass();
  ASSERT_TRUE(second.outcome.ok()) << error_text(second);
  EXPECT_EQ(second.outcome->uploaded, 1u);
  EXPECT_EQ(drive_tree()["doc.txt"]["sha256"], sha_of("edited on usb!"));
  put_remote("doc.txt", "drive's next one");
  settle([this] { return pass(); });
  EXPECT_EQ(testing::TempFolder::read(root() / "doc.txt"), "drive's next one");
  EXPECT_EQ(local_paths(), drive_paths());
}

}  // namespace
}  // namespace varnisk::sync
