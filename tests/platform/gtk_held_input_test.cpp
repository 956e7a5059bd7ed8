// What remote-control input leaves at the X server (the desktop check runs it under Xvfb;
// elsewhere it skips): key codes lent to characters go back once unused, the record in the
// channel's folder follows what is held, and after a program was killed with SIGKILL in the middle
// of a session the next start gives back and releases what it left, wherever its channel was, and
// only what the program lends and holds.
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/gtk/xtest_injector.h"
#include "platform/linux/held_input_record.h"
#include "support/bounded_wait.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/x_input_state.h"

namespace varnisk::platform::gtk {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::wait_until;

constexpr unsigned kShift = KEY_LEFTSHIFT + 8;
constexpr unsigned kControl = KEY_LEFTCTRL + 8;
constexpr unsigned kAlt = KEY_LEFTALT + 8;
constexpr unsigned kEscape = KEY_ESC + 8, kReturn = KEY_ENTER + 8, kSpace = KEY_SPACE + 8;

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
    if (!left_record_.empty()) give_back_left_input(left_record_);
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

  // The program itself on this display, in the test's home; the same home for each start.
  std::unique_ptr<varnisk::testing::PeerProcess> start_program() const {
    const std::string home = temp_.path().string();
    return std::make_unique<varnisk::testing::PeerProcess>(
        std::vector<std::string>{VARNISK_PROGRAM, "--hidden"},
        varnisk::testing::PeerOptions{.env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(),
                                              "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                              "XDG_CACHE_HOME=" + home + "/cache"},
                                      .read_output = false});
  }
  fs::path data_folder() const { return temp_.path() / "data" / "com.varnisk.hub"; }
  std::string log() const {
    std::ifstream in(data_folder() / "logs" / "desktop.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The channel folder the profile's lock names: the running program's, or a killed one's.
  fs::path named_channel_folder() const {
    std::ifstream in(data_folder() / "profile.lock");
    std::string socket;
    std::getline(in, socket);
    return socket.empty() ? fs::path() : fs::path(socket).parent_path();
  }
  // The private channel folders beside the one looked for first.
  std::vector<fs::path> private_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(runtime_)) {
      if (entry.path().filename().string().rfind("varnisk-hub-", 0) == 0) out.push_back(entry.path());
    }
    return out;
  }

  varnisk::testing::TempFolder temp_;
  fs::path runtime_ = temp_.path() / "runtime";
  fs::path instance_ = runtime_ / "varnisk-hub";  // the program's channel folder
  std::string record_path_ = (instance_ / std::string(kHeldInputFile)).string();
  std::string left_record_;  // a record elsewhere, which a test that fails half way may leave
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

  auto next = start_program();
  const std::string given = "yarıda kalan uzaktan denetimin girişi geri alındı: " +
                            std::to_string(left->held.lent.size()) + " tuş kodu, 2 tuş, 1 düğme";
  EXPECT_TRUE(wait_until([&] { return log().find(given) != std::string::npos; })) << log();
  EXPECT_FALSE(fs::exists(record_path_));
  EXPECT_TRUE(as_before());
}

// The program itself on this display, in the test's home; the same home for each start.
// The program itself started again after a killed one, its channel where the parameter says.
class GtkDesktopHeldInputProgram : public GtkDesktopHeldInput, public ::testing::WithParamInterface<bool> {};

// When another user made the channel's folder first, the channel goes to a private folder, and each
// start made a new one and looked for the record only there: a killed session's lent codes stayed
// lent and its keys and button down, and its folder stayed for good. The next start now finds the
// record where the profile's lock says the killed program's channel was, gives it all back, and
// removes that folder; so it does where the channel was in the folder looked for first.
TEST_P(GtkDesktopHeldInputProgram, TheNextStartGivesBackWhatAKilledSessionLeftWhereverItsChannelWas) {
  const bool planted = GetParam();
  if (planted) {
    if (::getuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
    ASSERT_EQ(::chown(instance_.c_str(), 65534, 65534), 0);
  }
  fs::path channel;
  {
    auto killed = start_program();
    ASSERT_TRUE(wait_until([&] {
      channel = named_channel_folder();
      return !channel.empty() && log().find("başlatıldı: sürüm") != std::string::npos;
    })) << log();
    killed->send_signal(SIGKILL);
    ASSERT_TRUE(killed->wait_exit());
  }
  EXPECT_EQ(channel != instance_, planted);
  left_record_ = (channel / std::string(kHeldInputFile)).string();
  // What the killed program's session held, its record in that program's channel folder.
  varnisk::testing::PeerProcess session({VARNISK_HELD_INPUT_CHILD, left_record_});
  ASSERT_EQ(session.next_line(), "ready");
  session.send_signal(SIGKILL);
  ASSERT_TRUE(session.wait_exit());
  std::ifstream in(left_record_);
  const auto left = decode_held_input(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(left);
  ASSERT_FALSE(left->held.lent.empty());
  ASSERT_NE(varnisk::testing::keyboard_map(display_), before_);

  auto next = start_program();
  const std::string given = "yarıda kalan uzaktan denetimin girişi geri alındı: " +
                            std::to_string(left->held.lent.size()) + " tuş kodu, 2 tuş, 1 düğme";
  EXPECT_TRUE(wait_until([&] { return log().find(given) != std::string::npos; })) << log();
  EXPECT_TRUE(as_before());
  EXPECT_FALSE(fs::exists(left_record_));
  if (planted) {
    // The killed program's folder goes once what it held is given back, right after that is logged.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(channel); }));
    ASSERT_TRUE(wait_until([&] { return !named_channel_folder().empty(); }));
    EXPECT_EQ(private_folders(), std::vector<fs::path>{named_channel_folder()});  // the running program's only
  }
  EXPECT_EQ(log().find("tutulan giriş kaydında yok sayılanlar"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(GtkDesktopChannels, GtkDesktopHeldInputProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InAPrivateFolder" : "InTheFolderLookedForFirst"; });

// A record names what a session lent and held; the start after it gives back only key codes lent to
// a character the way the program lends them, and releases only keys and buttons it names that
// are down. A record naming Escape, Return and Control_L used to take those keys off the keyboard
// map; now every other entry is left as it is, with a warning.
TEST_F(GtkDesktopHeldInput, ARecordGivesBackOnlyWhatTheProgramLendsAndReleasesOnlyWhatIsDown) {
  int min = 0, max = 0;
  XDisplayKeycodes(display_, &min, &max);
  const auto syms_of = [&](unsigned code) {
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per);
    std::vector<KeySym> out(map, map + per);
    XFree(map);
    return out;
  };
  unsigned spare = 0;  // an empty key code, lent as the program lends one: both levels the character
  for (int k = max; k >= min && spare == 0; --k) {
    const auto syms = syms_of(static_cast<unsigned>(k));
    if (std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; })) spare = static_cast<unsigned>(k);
  }
  ASSERT_NE(spare, 0u);
  const std::uint32_t kanji = character_keysym(U'漢');
  KeySym both[2] = {kanji, kanji};
  XChangeKeyboardMapping(display_, static_cast<int>(spare), 2, both, 1);
  XSync(display_, False);

  struct Row {
    const char* name;
    LentKey lent;
    bool given_back;
  };
  const Row rows[] = {
      {"a code lent to a character", {spare, kanji}, true},
      {"Escape", {kEscape, 0xff1b}, false},
      {"Return", {kReturn, 0xff0d}, false},
      {"Control_L", {kControl, 0xffe3}, false},
      {"space, a character on a key of its own", {kSpace, 0x20}, false},
  };
  std::map<unsigned, std::vector<KeySym>> before;
  HeldInput planted{gdk_display_get_name(gdk_display_get_default()), {}, {kControl, kShift}, {1}};
  for (const Row& row : rows) {
    before[row.lent.keycode] = syms_of(row.lent.keycode);
    planted.lent.push_back(row.lent);
  }
  // Control held by the session, named; Alt held by the user, not named; Shift and the button named, not down.
  auto keys = open_xtest_injector(gdk_display_get_name(gdk_display_get_default()));
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->key(KEY_LEFTCTRL, true));
  ASSERT_TRUE(keys->key(KEY_LEFTALT, true));
  const ProcessStamp gone{this_process().pid, this_process().started + 1};
  std::ofstream(record_path_) << encode_held_input(planted, gone);

  varnisk::testing::LogCapture log;
  give_back_left_input(record_path_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto after = syms_of(row.lent.keycode);
    if (row.given_back) {
      EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](KeySym s) { return s == NoSymbol; }));
    } else {
      EXPECT_EQ(after, before[row.lent.keycode]);
    }
  }
  EXPECT_FALSE(varnisk::testing::key_down(display_, kControl));
  EXPECT_TRUE(varnisk::testing::key_down(display_, kAlt));
  EXPECT_FALSE(varnisk::testing::key_down(display_, kShift));
  EXPECT_FALSE(varnisk::testing::button_down(1));
  EXPECT_FALSE(fs::exists(record_path_));
  EXPECT_EQ(log.messages("varnisk::control"),
            (std::vector<std::string>{"yarıda kalan uzaktan denetimin girişi geri alındı: 1 tuş kodu, 1 tuş, 0 düğme",
                                      "tutulan giriş kaydında yok sayılanlar: 3 karakter olmayan tuş kodu, 1 o günden "
                                      "beri değişmiş tuş kodu, 1 basılı olmayan tuş, 1 basılı olmayan düğme"}));
  keys.reset();  // the user lets go of Alt
  EXPECT_TRUE(as_before());
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
