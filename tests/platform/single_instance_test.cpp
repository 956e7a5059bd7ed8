#include "platform/single_instance.h"

#include "platform/global_shortcut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/unique_fd.h"
#include "platform/headless/headless_main_loop.h"
#include "support/bounded_wait.h"
#include "support/slow_unix_client.h"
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

using namespace std::chrono_literals;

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

// A client that sends slowly on the channel (another program of the user) neither holds up a
// second start nor stays: it has the message limit for its whole message.
TEST_F(SingleInstanceTest, ASlowClientHoldsUpNoSecondStartAndIsDroppedAtItsLimit) {
  headless::HeadlessMainLoop loop;
  std::vector<SecondStart> received;
  auto first = claim_single_instance(dir_.string(), {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); },
                                     {.message = 500ms});
  ASSERT_TRUE(first) << first.error();
  varnisk::testing::SlowUnixClient slow(dir_ / "instance.sock", "VSI1");
  ASSERT_TRUE(slow.connected());

  headless::HeadlessMainLoop other_loop;
  std::optional<Result<InstanceClaim>> second;
  varnisk::testing::BoundedThread([&] {
    second = claim_single_instance(dir_.string(), {{"zevuzovivu://chat"}, "/home/u"}, other_loop, [](SecondStart) {});
  }).join();
  ASSERT_TRUE(second && *second) << (second ? second->error() : "");
  EXPECT_EQ((*second)->role, InstanceRole::HandedOver);
  loop.drain();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"zevuzovivu://chat"});

  EXPECT_TRUE(varnisk::testing::wait_until([&] { return slow.dropped(); }));
  loop.drain();
  EXPECT_EQ(received.size(), 1u);  // its few bytes were no start
}

// While another instance holds the lock, a start that cannot hand over ends rather than
// running beside it: whether nobody listens yet or the listener never answers.
TEST_F(SingleInstanceTest, AStartThatCannotHandOverNeverRunsBesideTheLocksHolder) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all);
  core::UniqueFd held(::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  headless::HeadlessMainLoop loop;
  const InstanceLimits quick{.message = 300ms, .hand_over = 300ms};

  auto unheard = claim_single_instance(dir_.string(), {{"--hidden"}, "/"}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(unheard) << unheard.error();
  EXPECT_EQ(unheard->role, InstanceRole::Unanswered);
  EXPECT_FALSE(unheard->guard);

  const core::UniqueFd silent = varnisk::testing::unix_socket(dir_ / "instance.sock", true);  // listens, never accepts
  ASSERT_TRUE(silent);
  auto unanswered = claim_single_instance(dir_.string(), {{"--hidden"}, "/"}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(unanswered) << unanswered.error();
  EXPECT_EQ(unanswered->role, InstanceRole::Unanswered);

  held.reset();  // the holder ended: the next start runs
  auto next = claim_single_instance(dir_.string(), {}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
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
