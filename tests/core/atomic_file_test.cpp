#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/bounded_wait.h"
#include "support/temp_folder.h"

namespace varnisk::core {
namespace {

using testing::TempFolder;

struct Expect {
  std::string target;
  std::optional<std::string> backup;  // none: no ".bak" file
};

TEST(AtomicFile, ReplacesTheTargetAsAWhole) {
  const std::string binary("a\0b\xFF", 4);
  struct Case {
    const char* name;
    std::string target;  // relative to the temp folder
    std::function<void(const std::filesystem::path&)> before;
    std::string bytes;
    bool keep_backup;
    Expect expect;
  } cases[] = {
      {"new file", "f.json", [](auto&) {}, "new", false, {"new", std::nullopt}},
      {"missing folders are created", "a/b/c/f.json", [](auto&) {}, "deep", false, {"deep", std::nullopt}},
      {"backup of a missing target", "f.json", [](auto&) {}, "new", true, {"new", std::nullopt}},
      {"backup keeps the old content", "f.json", [](auto& p) { TempFolder::write(p, "old"); }, "new", true,
       {"new", "old"}},
      {"an earlier backup is replaced", "f.json",
       [](auto& p) {
         TempFolder::write(p, "old");
         TempFolder::write(p.string() + ".bak", "older");
       },
       "new", true, {"new", "old"}},
      {"no backup leaves an earlier one alone", "f.json",
       [](auto& p) {
         TempFolder::write(p, "old");
         TempFolder::write(p.string() + ".bak", "older");
       },
       "new", false, {"new", "older"}},
      {"empty content", "f.json", [](auto& p) { TempFolder::write(p, "old"); }, "", false, {"", std::nullopt}},
      {"bytes are written unchanged", "f.bin", [](auto&) {}, binary, false, {binary, std::nullopt}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto target = folder / c.target;
    c.before(target);
    Status written = write_file_atomic(target, c.bytes, c.keep_backup);
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.error();
    EXPECT_EQ(TempFolder::read(target), c.expect.target) << c.name;
    const std::filesystem::path backup = target.string() + ".bak";
    EXPECT_EQ(std::filesystem::exists(backup), c.expect.backup.has_value()) << c.name;
    if (c.expect.backup) {
      EXPECT_EQ(TempFolder::read(backup), *c.expect.backup) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp")) << c.name;
  }
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever sits at a name the writer might once have used is none of its business, and
// nothing is ever written through a symlink it did not make.
TEST(AtomicFile, NeverWritesThroughASymlink) {
  TempFolder folder, elsewhere;
  const auto victim = elsewhere / "victim";
  TempFolder::write(victim, "precious");
  const auto target = folder / "settings.json";
  TempFolder::write(target, "old");

  // A symlink at the old fixed temporary name, and one at the backup's name.
  std::filesystem::create_symlink(victim, target.string() + ".tmp");
  std::filesystem::create_symlink(victim, target.string() + ".bak");
  ASSERT_TRUE(write_file_atomic(target, "new", true));
  EXPECT_EQ(TempFolder::read(victim), "precious");
  EXPECT_EQ(TempFolder::read(target), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(target.string() + ".bak"));
  EXPECT_EQ(TempFolder::read(target.string() + ".bak"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(target.string() + ".tmp"));  // left alone
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.tmp"}));

  // A target that is a symlink is replaced by a file; its backup copies nothing it points to.
  std::filesystem::remove(target);
  std::filesystem::remove(target.string() + ".bak");
  std::filesystem::create_symlink(victim, target);
  ASSERT_TRUE(write_file_atomic(target, "mine", true));
  EXPECT_EQ(TempFolder::read(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(TempFolder::read(target), "mine");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".bak"));
}

TEST(AtomicFile, TemporaryFilesAreTheUsersAloneAndNeverLeftBehind) {
  TempFolder folder;
  const auto target = folder / "f.json";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_file_atomic(target, "x" + std::to_string(i), true));
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"f.json", "f.json.bak"}));
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A full disk: the save fails, the old file stays, and no temporary file is left. Needs a
// tmpfs of its own (root in a private mount namespace, as in CI); skipped where it cannot mount.
TEST(AtomicFile, AFullDiskFailsTheSaveAndLeavesNothingBehind) {
  TempFolder folder;
  const auto disk = folder / "disk";
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const auto target = disk / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "old", true));
  const Status written = write_file_atomic(target, std::string(1 << 20, 'x'), true);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("space"), std::string::npos) << written.error();
  EXPECT_EQ(TempFolder::read(target), "old");
  EXPECT_EQ(names_in(disk), (std::vector<std::string>{"settings.json"}));
}

TEST(AtomicFile, FailuresLeaveTheTargetUnchanged) {
  {
    TempFolder folder;  // the parent "folder" is a file
    TempFolder::write(folder / "parent", "file");
    Status written = write_file_atomic(folder / "parent" / "f.json", "x", true);
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
  }
  {
    TempFolder folder;  // the rename cannot replace a non-empty folder
    std::filesystem::create_directories(folder / "f.json" / "inside");
    Status written = write_file_atomic(folder / "f.json", "x", false);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "f.json"));
  }
}

// What callers other than the data files change: a user's file mode, no folder made for
// them, their own temporary names (asked again while one is taken), no fsync for a cache.
TEST(AtomicFile, OptionsOfOtherCallers) {
  const auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  int named = 0;
  const auto part_names = [&named] { return ".~part-" + std::to_string(named++); };
  struct Case {
    const char* name;
    std::string target;
    std::function<void(AtomicWriteOptions&)> set;
    std::function<void(const std::filesystem::path& folder)> before;
    bool written;
    unsigned mode;
    std::vector<std::string> names;  // what the folder holds afterwards
  } cases[] = {
      {"defaults", "f", [](auto&) {}, [](auto&) {}, true, 0600, {"f"}},
      {"a user's file", "f", [](auto& o) { o.mode = 0666; }, [](auto&) {}, true, 0666 & ~umask_now, {"f"}},
      {"a cache", "f", [](auto& o) { o.sync_content = o.sync_folder = false; }, [](auto&) {}, true, 0600, {"f"}},
      {"folders made", "a/f", [](auto&) {}, [](auto&) {}, true, 0600, {"a"}},
      {"no folders made", "a/f", [](auto& o) { o.create_folders = false; }, [](auto&) {}, false, 0, {}},
      {"own temporary names, a taken one skipped", "f", [&](auto& o) { o.temp_name = part_names; },
       [](auto& folder) { TempFolder::write(folder / ".~part-0", "someone's"); }, true, 0600, {".~part-0", "f"}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    c.before(folder.path());
    named = 0;
    AtomicWriteOptions options;
    c.set(options);
    const Status written = write_file_atomic(folder / c.target, "content", options);
    EXPECT_EQ(written.ok(), c.written) << c.name;
    EXPECT_EQ(names_in(folder.path()), c.names) << c.name;
    if (!c.written) continue;
    EXPECT_EQ(TempFolder::read(folder / c.target), "content") << c.name;
    EXPECT_EQ(mode_of(folder / c.target), c.mode) << c.name;
  }
  EXPECT_EQ(named, 2);  // the last case asked twice
}

TEST(AtomicFile, ReadWholeFile) {
  TempFolder folder;
  EXPECT_FALSE(read_whole_file(folder / "missing").ok());
  EXPECT_FALSE(read_whole_file(folder.path()).ok());
  std::string big(100000, 'z');
  big[70000] = '\0';
  TempFolder::write(folder / "big", big);
  auto read = read_whole_file(folder / "big");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);
  EXPECT_TRUE(read_whole_file(folder / "big", big.size()).ok());
  const auto too_big = read_whole_file(folder / "big", big.size() - 1);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), std::system_category().message(EFBIG));
}

// Whatever stands at a data file's name, the read answers at once: a FIFO with no writer
// (which a plain open waits on for ever), a device, a folder or, for the program's own files,
// a link are refused; a link is followed only where the caller says so.
TEST(AtomicFile, ReadWholeFileTakesOnlyARegularFileAndNeverWaits) {
  TempFolder folder;
  TempFolder::write(folder / "elsewhere", "outside");
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
    LinkAtName link;
    std::optional<std::string> content;  // none: refused
  } cases[] = {
      {"regular file", [](auto& at) { TempFolder::write(at, "mine"); return at; }, LinkAtName::Refuse, "mine"},
      {"FIFO without a writer", [](auto& at) { EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0); return at; },
       LinkAtName::Refuse, std::nullopt},
      {"FIFO, links followed", [](auto& at) { EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0); return at; },
       LinkAtName::Follow, std::nullopt},
      {"link to a FIFO, followed", [&](auto& at) {
         EXPECT_EQ(::mkfifo((folder / "fifo-target").c_str(), 0600), 0);
         std::filesystem::create_symlink(folder / "fifo-target", at);
         return at;
       }, LinkAtName::Follow, std::nullopt},
      {"character device", [](auto&) { return std::filesystem::path("/dev/null"); }, LinkAtName::Follow,
       std::nullopt},
      {"folder", [](auto& at) { std::filesystem::create_directory(at); return at; }, LinkAtName::Follow,
       std::nullopt},
      {"link to a file, refused", [&](auto& at) { std::filesystem::create_symlink(folder / "elsewhere", at); return at; },
       LinkAtName::Refuse, std::nullopt},
      {"link to a file, followed", [&](auto& at) { std::filesystem::create_symlink(folder / "elsewhere", at); return at; },
       LinkAtName::Follow, "outside"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = c.make(folder / ("case-" + std::to_string(n++)));
    std::optional<Result<std::string>> read;
    // A read that waits ends the test program with a message instead of hanging the run.
    testing::BoundedThread([&] { read = read_whole_file(path, kMaxDataFileBytes, c.link); }).join();
    EXPECT_EQ(read->ok(), c.content.has_value()) << c.name;
    if (read->ok() && c.content) {
      EXPECT_EQ(read->value(), *c.content) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnisk::core
