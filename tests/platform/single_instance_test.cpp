#include "platform/single_instance.h"

#include "platform/global_shortcut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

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
  fs::path profile_ = temp_ / "data";
  InstanceFolders folders_{profile_.string(), dir_.string()};

  // A second start, as another process would make it (its loop is never used), within a bound.
  static Result<InstanceClaim> second_start(const InstanceFolders& folders, const SecondStart& me,
                                            InstanceLimits limits = {}) {
    std::optional<Result<InstanceClaim>> claim;
    varnisk::testing::BoundedThread([&] {
      headless::HeadlessMainLoop unused;
      claim = claim_single_instance(folders, me, unused, [](SecondStart) {}, limits);
    }).join();
    return std::move(*claim);
  }
};

TEST_F(SingleInstanceTest, SecondStartHandsOverItsArgumentsAndFolder) {
  headless::HeadlessMainLoop loop;
  std::vector<SecondStart> received;
  auto first = claim_single_instance(folders_, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role, InstanceRole::Primary);

  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second start runs elsewhere; its loop is never used.
  headless::HeadlessMainLoop other_loop;
  auto second = std::async(std::launch::async, [&] {
    return claim_single_instance(folders_, {{"--hidden", "a.docx"}, "/work/docs"}, other_loop,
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
  auto first = claim_single_instance(folders_, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); },
                                     {.message = 500ms});
  ASSERT_TRUE(first) << first.error();
  varnisk::testing::SlowUnixClient slow(dir_ / "instance.sock", "VSI1");
  ASSERT_TRUE(slow.connected());

  auto second = second_start(folders_, {{"zevuzovivu://chat"}, "/home/u"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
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

  auto unheard = claim_single_instance(folders_, {{"--hidden"}, "/"}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(unheard) << unheard.error();
  EXPECT_EQ(unheard->role, InstanceRole::Unanswered);
  EXPECT_FALSE(unheard->guard);

  const core::UniqueFd silent = varnisk::testing::unix_socket(dir_ / "instance.sock", true);  // listens, never accepts
  ASSERT_TRUE(silent);
  auto unanswered = claim_single_instance(folders_, {{"--hidden"}, "/"}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(unanswered) << unanswered.error();
  EXPECT_EQ(unanswered->role, InstanceRole::Unanswered);

  held.reset();  // the holder ended: the next start runs
  auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {}, quick);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsPrimaryAgain) {
  headless::HeadlessMainLoop loop;
  {
    auto first = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(first);
  }
  std::ofstream(dir_ / "instance.sock") << "stale";  // as left by a crash
  auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, AnOpenFolderIsClosedToOthers) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0777);
  headless::HeadlessMainLoop loop;
  auto first = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What another user, or a link, may leave where the channel is looked for first.
struct ChannelPlanting {
  const char* name;
  void (*plant)(const fs::path& folder, const fs::path& elsewhere);
};

void PrintTo(const ChannelPlanting& planting, std::ostream* out) { *out << planting.name; }

const ChannelPlanting kChannelPlantings[] = {
    {"another_users_folder",
     [](const fs::path& folder, const fs::path&) {
       fs::create_directories(folder);
       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       ::chmod(folder.c_str(), 0777);
     }},
    {"a_link_in_place_of_the_folder",
     [](const fs::path& folder, const fs::path& elsewhere) {
       fs::create_directories(elsewhere);
       fs::create_directory_symlink(elsewhere, folder);
     }},
    {"a_link_at_its_lock",
     [](const fs::path& folder, const fs::path& elsewhere) {
       fs::create_directories(folder);
       ::chmod(folder.c_str(), 0700);
       fs::create_directories(elsewhere);
       fs::create_symlink(elsewhere / "lock", folder / "instance.lock");
     }},
};

class PlantedChannel : public SingleInstanceTest, public ::testing::WithParamInterface<ChannelPlanting> {};

// The channel moves to a private folder beside the planted one; the profile's lock still decides,
// and a second start finds the first through it.
TEST_P(PlantedChannel, MovesTheChannelToAPrivateFolderWhereASecondStartStillFindsTheFirst) {
  if (::getuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  const fs::path elsewhere = temp_ / "elsewhere";
  GetParam().plant(dir_, elsewhere);
  headless::HeadlessMainLoop loop;
  std::vector<SecondStart> received;
  auto first = claim_single_instance(folders_, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, InstanceRole::Primary);
  EXPECT_FALSE(first->note.empty());
  const fs::path channel = first->guard->channel_folder();
  EXPECT_EQ(channel.parent_path(), dir_.parent_path());
  EXPECT_NE(channel, dir_);
  struct stat st {};
  ASSERT_EQ(::lstat(channel.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_FALSE(fs::exists(elsewhere / "lock"));
  EXPECT_FALSE(fs::exists(elsewhere / "instance.sock"));

  auto second = second_start(folders_, {{"--hidden"}, "/home/u"}, {.message = 500ms, .hand_over = 2000ms});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  loop.drain();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"--hidden"});

  first->guard.reset();
  EXPECT_FALSE(fs::exists(channel));
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantedChannel, ::testing::ValuesIn(kChannelPlantings),
                         [](const auto& info) { return std::string(info.param.name); });

// A start of the profile whose environment names another channel folder (no XDG_RUNTIME_DIR, say)
// finds the running instance through the profile's lock all the same.
TEST_F(SingleInstanceTest, ASecondStartLookingForTheChannelElsewhereStillHandsOver) {
  headless::HeadlessMainLoop loop;
  std::vector<SecondStart> received;
  auto first = claim_single_instance(folders_, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->guard->channel_folder(), dir_.string());
  EXPECT_TRUE(first->note.empty());

  const InstanceFolders elsewhere{profile_.string(), (temp_ / "other-runtime" / "varnisk-hub").string()};
  auto second = second_start(elsewhere, {{"zevuzovivu://chat"}, "/"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  loop.drain();
  EXPECT_EQ(received.size(), 1u);
}

// A start that cannot take or test the profile's lock must not run: the claim fails.
TEST_F(SingleInstanceTest, AProfileLockThatCannotBeTakenFailsTheStart) {
  headless::HeadlessMainLoop loop;
  fs::create_directories(profile_);
  fs::create_symlink(temp_ / "elsewhere.lock", profile_ / "profile.lock");
  auto linked = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("profile.lock"), std::string::npos) << linked.error();
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere.lock"));
  EXPECT_FALSE(fs::exists(dir_ / "instance.sock"));

  if (::getuid() != 0) return;
  const InstanceFolders foreign{(temp_ / "foreign").string(), dir_.string()};
  fs::create_directories(foreign.profile);
  ASSERT_EQ(::chown(foreign.profile.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(claim_single_instance(foreign, {}, loop, [](SecondStart) {}));
}

// A private channel folder an instance left when it crashed goes at the next start of its profile.
TEST_F(SingleInstanceTest, APrivateChannelFolderLeftByACrashGoesAtTheNextStart) {
  const fs::path left = dir_.string() + "-a1B2c3";
  fs::create_directories(left);
  ::chmod(left.c_str(), 0700);
  std::ofstream(left / "instance.sock") << "stale";
  fs::create_directories(profile_);
  std::ofstream(profile_ / "profile.lock") << (left / "instance.sock").string() << "\n";
  const fs::path kept = dir_.string() + "-x9Y8z7";  // not named by the lock
  fs::create_directories(kept);

  headless::HeadlessMainLoop loop;
  auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(kept));
}

// A profile folder shared on purpose (with a group, or writable by everyone) keeps the mode its
// user gave it. The lock goes to a folder of the program's own inside it, and a second start
// still finds the first; so does a start that looks only at the folder's own lock (an earlier
// version's, or this one's once the folder is no longer shared), and a first start of that kind.
TEST_F(SingleInstanceTest, ASharedProfileFolderKeepsItsModeAndStartsStillFindEachOther) {
  fs::create_directories(temp_ / "other-runtime");
  for (const unsigned mode : {02775u, 0777u, 01777u}) {
    SCOPED_TRACE(mode);
    fs::remove_all(profile_);
    fs::create_directories(profile_);
    ASSERT_EQ(::chmod(profile_.c_str(), mode), 0);
    const auto mode_of = [](const fs::path& path) {
      struct stat st {};
      return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    headless::HeadlessMainLoop loop;
    std::vector<SecondStart> received;
    auto first = claim_single_instance(folders_, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role, InstanceRole::Primary);
    EXPECT_EQ(mode_of(profile_), mode);
    EXPECT_NE(first->shared_note.find(profile_.string()), std::string::npos) << first->shared_note;
    EXPECT_EQ(mode_of(profile_ / "profile-lock"), 0700u);
    EXPECT_EQ(mode_of(profile_ / "profile-lock" / "profile.lock"), 0600u);

    // Each with a channel folder of its own: only the profile's locks can bring them together.
    const InstanceFolders elsewhere{profile_.string(), (temp_ / "other-runtime" / "varnisk-hub").string()};
    auto second = second_start(elsewhere, {{"--hidden"}, "/"}, {.message = 500ms, .hand_over = 2000ms});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    ::chmod(profile_.c_str(), mode & ~0022u);  // as an earlier version does, looking at the folder's lock only
    auto earlier = second_start(elsewhere, {{"--earlier"}, "/"}, {.message = 500ms, .hand_over = 2000ms});
    ASSERT_TRUE(earlier) << earlier.error();
    EXPECT_EQ(earlier->role, InstanceRole::HandedOver);
    loop.drain();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].args, std::vector<std::string>{"--earlier"});
    first->guard.reset();

    // The other way round: a start that took the folder's own lock runs, and a start that finds the
    // folder shared hands over to it.
    auto unshared = claim_single_instance(elsewhere, {{}, "/"}, loop, [&](SecondStart s) { received.push_back(s); });
    ASSERT_TRUE(unshared) << unshared.error();
    ASSERT_EQ(unshared->role, InstanceRole::Primary);
    EXPECT_TRUE(unshared->shared_note.empty());
    ::chmod(profile_.c_str(), mode);
    auto later = second_start(folders_, {{"--later"}, "/"}, {.message = 500ms, .hand_over = 2000ms});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->role, InstanceRole::HandedOver);
    loop.drain();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].args, std::vector<std::string>{"--later"});
    EXPECT_EQ(mode_of(profile_), mode);
  }
}

// What may be planted where a shared profile folder's lock is kept: a link or a plain file in place
// of the program's folder, or a link at the lock in it, ends the start as a planted lock does, and
// nothing is made where a link points; a link or another user's file at the folder's own lock
// (which only earlier versions need) leaves the start running on the lock of its own folder.
TEST_F(SingleInstanceTest, PlantingsAtASharedProfileFoldersLocksAreHandledAsAtTheLock) {
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directories(elsewhere);
  const auto shared_profile = [&] {
    fs::remove_all(profile_);
    fs::create_directories(profile_);
    ::chmod(profile_.c_str(), 02775);
  };
  headless::HeadlessMainLoop loop;
  const std::vector<std::pair<const char*, std::function<void()>>> ending = {
      {"a link in place of the folder", [&] { fs::create_directory_symlink(elsewhere, profile_ / "profile-lock"); }},
      {"a file in place of the folder", [&] { std::ofstream(profile_ / "profile-lock") << "x"; }},
      {"a link at the lock in the folder",
       [&] {
         fs::create_directory(profile_ / "profile-lock");
         fs::create_symlink(elsewhere / "profile.lock", profile_ / "profile-lock" / "profile.lock");
       }},
  };
  for (const auto& [name, plant] : ending) {
    SCOPED_TRACE(name);
    shared_profile();
    plant();
    auto claim = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("profile-lock"), std::string::npos) << claim.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(dir_ / "instance.sock"));
  }
  if (::getuid() == 0) {
    SCOPED_TRACE("another user's folder in place of the folder");
    shared_profile();
    fs::create_directory(profile_ / "profile-lock");
    ASSERT_EQ(::chown((profile_ / "profile-lock").c_str(), 65534, 65534), 0);
    auto claim = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("profile-lock"), std::string::npos) << claim.error();
  }

  std::vector<std::pair<const char*, std::function<void()>>> running = {
      {"a link at the folder's own lock", [&] { fs::create_symlink(elsewhere / "profile.lock", profile_ / "profile.lock"); }},
      {"a second name of a file of the user's at the folder's own lock",
       [&] {
         std::ofstream(elsewhere / "notes") << "keep";
         fs::create_hard_link(elsewhere / "notes", profile_ / "profile.lock");
       }},
  };
  if (::getuid() == 0) {
    running.push_back({"another user's file at the folder's own lock", [&] {
                         std::ofstream(profile_ / "profile.lock") << "";
                         ASSERT_EQ(::chown((profile_ / "profile.lock").c_str(), 65534, 65534), 0);
                       }});
  }
  for (const auto& [name, plant] : running) {
    SCOPED_TRACE(name);
    shared_profile();
    plant();
    auto first = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role, InstanceRole::Primary);
    EXPECT_NE(first->shared_note.find("profile.lock"), std::string::npos) << first->shared_note;
    auto second = second_start(folders_, {{"--hidden"}, "/"}, {.message = 500ms, .hand_over = 2000ms});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    EXPECT_FALSE(fs::exists(elsewhere / "profile.lock"));
    first->guard.reset();
  }
  std::ifstream notes(elsewhere / "notes");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "keep");
}

// The record of what a crashed session held lies in its channel's folder; the next start of its
// profile keeps that folder for it until it was given back, wherever the channel was (a private
// folder, or the folder looked for first while this start's channel goes elsewhere), and then the
// private one goes with all it holds. Folders the lock names that are not such channel folders of
// the user's are never looked into.
TEST_F(SingleInstanceTest, AChannelFolderLeftWithARecordOfHeldInputIsKeptUntilItWasGivenBack) {
  const auto left_by_a_crash = [&](const fs::path& folder) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::ofstream(folder / "instance.sock") << "stale";
    std::ofstream(folder / "held-input.json") << "{}";
    std::ofstream(folder / "held-input.json.a1b2c3d4.tmp") << "cut short";
    fs::create_directories(profile_);
    std::ofstream(profile_ / "profile.lock") << (folder / "instance.sock").string() << "\n";
  };
  headless::HeadlessMainLoop loop;
  {
    SCOPED_TRACE("a private folder");
    const fs::path left = dir_.string() + "-a1B2c3";
    left_by_a_crash(left);
    auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->guard->left_channel_folders(), std::vector<std::string>{left.string()});
    EXPECT_TRUE(fs::exists(left / "held-input.json"));
    next->guard->remove_left_channel_folders();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(next->guard->left_channel_folders().empty());
  }
  {
    SCOPED_TRACE("the folder looked for first, while a link at its lock sends the channel elsewhere");
    left_by_a_crash(dir_);
    fs::remove(dir_ / "instance.lock");
    fs::create_symlink(temp_ / "elsewhere.lock", dir_ / "instance.lock");
    auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->guard->channel_folder(), dir_.string());
    EXPECT_EQ(next->guard->left_channel_folders(), std::vector<std::string>{dir_.string()});
    next->guard->remove_left_channel_folders();
    EXPECT_TRUE(fs::exists(dir_ / "held-input.json"));  // for its display's start to give back
    fs::remove(dir_ / "instance.lock");
  }
  {
    SCOPED_TRACE("the folder looked for first, this start's channel too");
    left_by_a_crash(dir_);
    auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->guard->channel_folder(), dir_.string());
    EXPECT_TRUE(next->guard->left_channel_folders().empty());  // its record is the channel folder's
    EXPECT_TRUE(fs::exists(dir_ / "held-input.json"));
  }
  const fs::path not_a_channel = temp_ / "not-a-channel", linked = dir_.string() + "-link00";
  const std::vector<std::pair<const char*, std::function<void()>>> foreign = {
      {"a folder that is no channel's", [&] { left_by_a_crash(not_a_channel); }},
      {"a link named as a private folder",
       [&] {
         left_by_a_crash(temp_ / "linked");
         fs::create_directory_symlink(temp_ / "linked", linked);
         std::ofstream(profile_ / "profile.lock") << (linked / "instance.sock").string() << "\n";
       }},
  };
  for (const auto& [name, plant] : foreign) {
    SCOPED_TRACE(name);
    plant();
    auto next = claim_single_instance(folders_, {}, loop, [](SecondStart) {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->guard->left_channel_folders().empty());
    next->guard->remove_left_channel_folders();
  }
  EXPECT_TRUE(fs::exists(not_a_channel / "held-input.json"));
  EXPECT_TRUE(fs::exists(not_a_channel / "instance.sock"));
  EXPECT_TRUE(fs::exists(temp_ / "linked" / "held-input.json"));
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
