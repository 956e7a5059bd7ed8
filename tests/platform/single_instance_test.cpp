#include "platform/single_instance.h"

#include "platform/global_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/headless/headless_main_loop.h"
#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

namespace fs = std::filesystem;

TEST(SecondStartWire, RoundTripAndRejects) {
  SecondStart start{{"--hidden", std::string("a\0b\n", 4), "", "ü.docx"}, "/home/u/dir with space"};
  auto back = decode_second_start(encode_second_start(start));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, start.args);
  EXPECT_EQ(back->cwd, start.cwd);

  const std::string good = encode_second_start(start);
  EXPECT_FALSE(decode_second_start(""));
  EXPECT_FALSE(decode_second_start("XXXX" + good.substr(4)));
  EXPECT_FALSE(decode_second_start(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(decode_second_start(good + "x"));
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  varnisk::testing::TempFolder temp_;
  fs::path dir_ = temp_ / "instance";
};

TEST_F(SingleInstanceTest, SecondStartHandsOverItsArgumentsAndFolder) {
  headless::HeadlessMainLoop loop;
  std::vector<SecondStart> received;
  auto first = claim_single_instance(dir_.string(), {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role, InstanceRole::Primary);

  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second start runs elsewhere; its loop is never used.
  headless::HeadlessMainLoop other_loop;
  auto second = std::async(std::launch::async, [&] {
    return claim_single_instance(dir_.string(), {{"--hidden", "a.docx"}, "/work/docs"}, other_loop,
                                 [](SecondStart) {});
  }).get();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  EXPECT_FALSE(second->guard);

  loop.drain();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"--hidden", "a.docx"}));
  EXPECT_EQ(received[0].cwd, "/work/docs");
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsPrimaryAgain) {
  headless::HeadlessMainLoop loop;
  {
    auto first = claim_single_instance(dir_.string(), {}, loop, [](SecondStart) {});
    ASSERT_TRUE(first);
  }
  std::ofstream(dir_ / "instance.sock") << "stale";  // as left by a crash
  auto next = claim_single_instance(dir_.string(), {}, loop, [](SecondStart) {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, AnOpenFolderIsClosedToOthers) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0777);
  headless::HeadlessMainLoop loop;
  auto first = claim_single_instance(dir_.string(), {}, loop, [](SecondStart) {});
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, ASymlinkInPlaceOfTheFolderIsRefused) {
  const fs::path target = dir_.string() + "-target";
  fs::create_directories(target);
  fs::create_directory_symlink(target, dir_);
  headless::HeadlessMainLoop loop;
  EXPECT_FALSE(claim_single_instance(dir_.string(), {}, loop, [](SecondStart) {}));
  fs::remove_all(target);
}

TEST(Accelerators, X11Form) {
  EXPECT_EQ(accelerator_to_x11("CommandOrControl+Shift+H").value_or(""), "<Ctrl><Shift>H");
  EXPECT_EQ(accelerator_to_x11("CommandOrControl+Alt+Shift+X").value_or(""), "<Ctrl><Alt><Shift>X");
  for (std::string bad : {"", "Shift+", "Ctrl+Shift", "Hyper+H", "H+Shift", "Ctrl++H"}) {
    EXPECT_FALSE(accelerator_to_x11(bad)) << bad;
  }
}

}  // namespace
}  // namespace varnisk::platform
