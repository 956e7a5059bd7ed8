// The program itself, as the desktop starts it (the headless backend, in a home of its own): a
// second start beside a local program that holds the single-instance channel with a message it
// never ends is handed over at once, and only one program runs; so it does whatever another user
// or a link left where the lock and the channel are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "support/slow_unix_client.h"
#include "support/temp_folder.h"

namespace varnisk::app {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::PeerProcess;
using varnisk::testing::wait_until;

class ProgramSecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }
  // The program with `args`, without a display or a session bus, in the test's home.
  // Its standard error goes to `error_file` when one is named.
  std::unique_ptr<PeerProcess> start(std::vector<std::string> args, const fs::path& error_file = {}) {
    args.insert(args.begin(), VARNISK_PROGRAM);
    if (!error_file.empty()) args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>" + error_file.string()});
    const std::string home = home_.path().string();
    return std::make_unique<PeerProcess>(
        args, varnisk::testing::PeerOptions{.env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(),
                                                    "XDG_CONFIG_HOME=" + home + "/config",
                                                    "XDG_DATA_HOME=" + home + "/data",
                                                    "XDG_CACHE_HOME=" + home + "/cache", "DISPLAY=",
                                                    "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                                            .read_output = false});
  }
  fs::path data_folder() const { return home_.path() / "data" / "com.varnisk.hub"; }
  std::string log() const {
    std::ifstream in(data_folder() / "logs" / "desktop.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int count_in_log(const std::string& part) const {
    const std::string text = log();
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  varnisk::testing::TempFolder home_;
  fs::path runtime_ = home_.path() / "runtime";
};

TEST_F(ProgramSecondStart, ASlowLocalClientDelaysNoSecondStartAndOnlyOneProgramRuns) {
  auto first = start({});
  ASSERT_TRUE(wait_until([&] { return count_in_log("başlatıldı: sürüm") == 1; })) << log();
  varnisk::testing::SlowUnixClient slow(runtime_ / "varnisk-hub" / "instance.sock", "VSI1");
  ASSERT_TRUE(slow.connected());

  auto second = start({"--hidden", "zevuzovivu://chat"});
  const auto code = second->wait_exit();
  ASSERT_TRUE(code.has_value()) << "the second start did not end: it waits, or runs beside the first";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return count_in_log("ikinci başlatma: 2 argüman") == 1; })) << log();
  EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 1) << log();
  EXPECT_TRUE(first->running());
  // The slow client's connection ends at the running program's limit for one message.
  EXPECT_TRUE(wait_until([&] { return slow.dropped(); }));
}

// The desktop entry's Quit: with no program running it starts nothing and ends at once; with one
// running, it hands over and the running program ends with 0 in order. About hands over as well.
TEST_F(ProgramSecondStart, TheQuitActionEndsTheRunningProgramAndStartsNone) {
  auto alone = start({"--quit"});
  EXPECT_EQ(alone->wait_exit(), 0);
  EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 0) << log();

  auto first = start({});
  ASSERT_TRUE(wait_until([&] { return count_in_log("başlatıldı: sürüm") == 1; })) << log();
  EXPECT_EQ(start({"--about"})->wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return count_in_log("ikinci başlatma: 1 argüman") == 1; })) << log();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(start({"--quit"})->wait_exit(), 0);
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_EQ(count_in_log("çıkılıyor"), 1) << log();
  EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 1) << log();
}

// A data folder shared on purpose, with a group or with everyone, keeps the mode its user gave it
// (the program used to take group write off it while it ran); the program says once that it is
// shared, and a second start still finds the first. A link in place of the folder the lock is
// then kept in ends each start, as a link at the lock itself does.
TEST_F(ProgramSecondStart, ASharedDataFolderKeepsItsModeAndASecondStartStillFindsTheFirst) {
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  for (const unsigned mode : {02775u, 0777u}) {
    SCOPED_TRACE(mode);
    fs::remove_all(data_folder());
    fs::create_directories(data_folder());
    ASSERT_EQ(::chmod(data_folder().c_str(), mode), 0);
    auto first = start({});
    ASSERT_TRUE(wait_until([&] { return count_in_log("başlatıldı: sürüm") == 1; })) << log();
    auto second = start({"--hidden", "zevuzovivu://chat"});
    const auto code = second->wait_exit();
    ASSERT_TRUE(code.has_value()) << "the second start did not end: it runs beside the first";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(wait_until([&] { return count_in_log("ikinci başlatma: 2 argüman") == 1; })) << log();
    EXPECT_EQ(count_in_log("profilin klasörü başkalarınca da yazılabilir"), 1) << log();
    EXPECT_EQ(mode_of(data_folder()), mode);
    EXPECT_EQ(mode_of(data_folder() / "profile-lock"), 0700u);
    first.reset();
    EXPECT_EQ(mode_of(data_folder()), mode);
  }

  fs::remove_all(data_folder());
  fs::create_directories(data_folder());
  ::chmod(data_folder().c_str(), 02775);
  fs::create_directories(runtime_ / "elsewhere");
  fs::create_directory_symlink(runtime_ / "elsewhere", data_folder() / "profile-lock");
  const fs::path errors = home_.path() / "linked.err";
  for (int i = 0; i < 2; ++i) {
    const auto code = start({}, errors)->wait_exit();
    ASSERT_TRUE(code.has_value()) << "a start runs without the profile's lock";
    EXPECT_NE(*code, 0);
    std::ifstream in(errors);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("profilin kilidi alınamadı"), std::string::npos) << text;
    EXPECT_NE(text.find((data_folder() / "profile-lock").string()), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::is_empty(runtime_ / "elsewhere"));
  EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 0) << log();
}

// What a hostile local user, or a link, may leave in the way of the single-instance lock and
// channel, and whether the program still runs (once) with it there.
struct Planting {
  const char* name;
  // In the test's runtime folder (which stands for /tmp here) or the profile's data folder.
  void (*plant)(const fs::path& runtime, const fs::path& data);
  bool runs;
};

void PrintTo(const Planting& planting, std::ostream* out) { *out << planting.name; }

void run_as_another_user(std::vector<std::string> command) {
  command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  PeerProcess planter(command, {.env = {}, .read_output = false});
  ASSERT_EQ(planter.wait_exit(), 0) << "setpriv could not run " << command.back();
}

const Planting kPlantings[] = {
    {"another_user_made_the_instance_folder_first",
     [](const fs::path& runtime, const fs::path&) {
       // A shared folder as /tmp is, which another user can reach and write in.
       ::chmod(runtime.parent_path().c_str(), 0711);
       ::chmod(runtime.c_str(), 01777);
       run_as_another_user({"mkdir", "-m", "0777", (runtime / "varnisk-hub").string()});
     },
     true},
    {"a_link_at_the_instance_lock",
     [](const fs::path& runtime, const fs::path&) {
       fs::create_directories(runtime / "varnisk-hub");
       ::chmod((runtime / "varnisk-hub").c_str(), 0700);
       fs::create_symlink(runtime / "elsewhere.lock", runtime / "varnisk-hub" / "instance.lock");
     },
     true},
    {"a_link_at_the_profiles_lock",
     [](const fs::path& runtime, const fs::path& data) {
       fs::create_directories(data);
       fs::create_symlink(runtime / "elsewhere.lock", data / "profile.lock");
     },
     false},
};

class PlantedSecondStart : public ProgramSecondStart, public ::testing::WithParamInterface<Planting> {
 protected:
  std::string read(const fs::path& file) const {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Two starts beside what was planted: one program runs and the other hands over to it, or, when
// the profile's own lock cannot be taken, each start ends with the message and no program runs.
TEST_P(PlantedSecondStart, OnlyOneProgramRunsWhateverWasPlanted) {
  if (::getuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  GetParam().plant(runtime_, data_folder());
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path first_errors = home_.path() / "first.err", second_errors = home_.path() / "second.err";
  auto first = start({}, first_errors);
  if (GetParam().runs) {
    ASSERT_TRUE(wait_until([&] { return count_in_log("başlatıldı: sürüm") == 1; })) << log() << read(first_errors);
  }
  auto second = start({"--hidden", "zevuzovivu://chat"}, second_errors);
  const auto code = second->wait_exit();
  ASSERT_TRUE(code.has_value()) << "the second start did not end: it runs beside the first";
  if (GetParam().runs) {
    EXPECT_EQ(*code, 0) << read(second_errors);
    EXPECT_TRUE(wait_until([&] { return count_in_log("ikinci başlatma: 2 argüman") == 1; })) << log();
    EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 1) << log();
    EXPECT_EQ(count_in_log("kanal özel bir klasörde"), 1) << log();
    EXPECT_TRUE(first->running());
  } else {
    const auto first_code = first->wait_exit();
    ASSERT_TRUE(first_code.has_value()) << "the first start runs without the profile's lock";
    for (const auto& [status, errors] : {std::pair{*first_code, first_errors}, std::pair{*code, second_errors}}) {
      EXPECT_NE(status, 0);
      const std::string text = read(errors);
      EXPECT_NE(text.find("profilin kilidi alınamadı"), std::string::npos) << text;
      EXPECT_NE(text.find((data_folder() / "profile.lock").string()), std::string::npos) << text;
    }
    EXPECT_EQ(count_in_log("başlatıldı: sürüm"), 0) << log();
  }
  EXPECT_FALSE(fs::exists(runtime_ / "elsewhere.lock"));
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantedSecondStart, ::testing::ValuesIn(kPlantings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnisk::app
