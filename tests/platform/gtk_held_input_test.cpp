// What remote-control input leaves at the X server (the desktop check runs it under Xvfb;
// elsewhere it skips): key codes lent to characters go back once unused, the record in the
// channel's folder follows what is held, and after a program was killed with SIGKILL in the middle
// of a session the next start gives back and releases what it left.
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gtk/xtest_injector.h"
#include "platform/linux/held_input_record.h"
#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/x_input_state.h"

namespace varnisk::platform::gtk {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::wait_until;

constexpr unsigned kShift = KEY_LEFTSHIFT + 8;
constexpr unsigned kControl = KEY_LEFTCTRL + 8;

class GtkDesktopHeldInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(display_);
    fs::create_directories(instance_);
    ::chmod(runtime_.c_str(), 0700);
    ::chmod(instance_.c_str(), 0700);
    before_ = varnisk::testing::keyboard_map(display_);
    ASSERT_FALSE(varnisk::testing::anything_down(display_));
  }
  void TearDown() override {
    if (!display_) return;
    // A test that failed half way leaves nothing held for the tests after it.
    give_back_left_input(record_path_);
    XCloseDisplay(display_);
  }

  std::optional<HeldInputFile> record() const {
    std::ifstream in(record_path_);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return decode_held_input(text.str());
  }
  bool as_before() const {
    return varnisk::testing::keyboard_map(display_) == before_ && !varnisk::testing::anything_down(display_);
  }

  varnisk::testing::TempFolder temp_;
  fs::path runtime_ = temp_.path() / "runtime";
  fs::path instance_ = runtime_ / "varnisk-hub";  // the program's channel folder
  std::string record_path_ = (instance_ / std::string(kHeldInputFile)).string();
  Display* display_ = nullptr;
  std::vector<KeySym> before_;
};

// Lent key codes used to stay lent until the session ended in order: they now go back once their
// characters have not been typed for a while (here 50 ms), and the record follows what is held.
TEST_F(GtkDesktopHeldInput, LentKeyCodesGoBackOnceUnusedAndTheRecordFollowsWhatIsHeld) {
  auto injector = xtest_input_injection({.record = record_path_, .keep_lent = std::chrono::milliseconds(50)}).make();
  ASSERT_TRUE(injector);
  ASSERT_TRUE(injector->key(KEY_LEFTSHIFT, true));
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->held.keys, std::vector<unsigned>{kShift});
  EXPECT_EQ(record()->owner, this_process());

  ASSERT_TRUE(injector->text("漢字仮名交じり文。中文输入法测试。ÇĞİÖŞÜ", [](auto deadline) {
    std::this_thread::sleep_until(deadline);
    return true;
  }));
  // Lent while typed, and named in the record.
  EXPECT_NE(varnisk::testing::keyboard_map(display_), before_);
  ASSERT_TRUE(record());
  EXPECT_FALSE(record()->held.lent.empty());
  // Given back when due, with nothing else typed: the map is as it was, only the held Shift is on record.
  std::size_t asked = 0;
  while (const auto due = injector->give_back_unused()) {
    ASSERT_LT(++asked, 100u);
    std::this_thread::sleep_until(*due);
  }
  EXPECT_EQ(varnisk::testing::keyboard_map(display_), before_);
  ASSERT_TRUE(record());
  EXPECT_TRUE(record()->held.lent.empty());
  EXPECT_EQ(record()->held.keys, std::vector<unsigned>{kShift});

  injector.reset();  // the orderly end
  EXPECT_TRUE(as_before());
  EXPECT_FALSE(fs::exists(record_path_));
}

// A program killed with SIGKILL in the middle of a session used to leave its lent key codes lent and
// Shift, Control and the left button down at the X server for good. While the killed program runs
// no start touches what it holds; after it, the next start of the program gives it all back.
TEST_F(GtkDesktopHeldInput, TheNextStartGivesBackWhatAKilledSessionLentAndHeld) {
  varnisk::testing::PeerProcess killed({VARNISK_HELD_INPUT_CHILD, record_path_});
  ASSERT_EQ(killed.next_line(), "ready");
  const auto held = [&] {
    return varnisk::testing::keyboard_map(display_) != before_ && varnisk::testing::key_down(display_, kShift) &&
           varnisk::testing::key_down(display_, kControl) && varnisk::testing::button_down(1);
  };
  ASSERT_TRUE(held());
  const auto left = record();
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->held.lent.empty());

  give_back_left_input(record_path_);  // as a start would while the session's program runs
  EXPECT_TRUE(held());
  EXPECT_TRUE(record());

  killed.send_signal(SIGKILL);
  ASSERT_TRUE(killed.wait_exit());
  EXPECT_TRUE(held());  // the X server keeps what a client that went held

  const std::string home = temp_.path().string();
  varnisk::testing::PeerProcess next(
      {VARNISK_PROGRAM, "--hidden"},
      varnisk::testing::PeerOptions{.env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(),
                                            "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                            "XDG_CACHE_HOME=" + home + "/cache"},
                                    .read_output = false});
  const std::string given = "yarıda kalan uzaktan denetimin girişi geri alındı: " +
                            std::to_string(left->held.lent.size()) + " tuş kodu, 2 tuş, 1 düğme";
  const auto log = [&] {
    std::ifstream in(temp_.path() / "data" / "com.varnisk.hub" / "logs" / "desktop.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_TRUE(wait_until([&] { return log().find(given) != std::string::npos; })) << log();
  EXPECT_FALSE(fs::exists(record_path_));
  EXPECT_TRUE(as_before());
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
