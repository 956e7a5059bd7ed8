// The program itself, as the desktop starts it (the headless backend, in a home of its own): a
// second start beside a local program that holds the single-instance channel with a message it
// never ends is handed over at once, and only one program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  std::unique_ptr<PeerProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), VARNISK_PROGRAM);
    const std::string home = home_.path().string();
    return std::make_unique<PeerProcess>(
        args, varnisk::testing::PeerOptions{.env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(),
                                                    "XDG_CONFIG_HOME=" + home + "/config",
                                                    "XDG_DATA_HOME=" + home + "/data",
                                                    "XDG_CACHE_HOME=" + home + "/cache", "DISPLAY=",
                                                    "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                                            .read_output = false});
  }
  std::string log() const {
    std::ifstream in(home_.path() / "data" / "com.varnisk.hub" / "logs" / "desktop.log");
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

}  // namespace
}  // namespace varnisk::app
