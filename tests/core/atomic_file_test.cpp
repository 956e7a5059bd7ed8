#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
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
      {"stale temporary file is truncated", "f.json",
       [](auto& p) { TempFolder::write(p.string() + ".tmp", std::string(4096, 'x')); }, "short", false,
       {"short", std::nullopt}},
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

TEST(AtomicFile, TheTemporaryNameKeepsTheExtension) {
  TempFolder folder;
  // A folder squatting on "f.json.tmp" makes the write fail: that is the name it uses.
  std::filesystem::create_directories(folder / "f.json.tmp" / "blocker");
  Status written = write_file_atomic(folder / "f.json", "x", false);
  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "f.json"));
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
}

}  // namespace
}  // namespace varnisk::core
