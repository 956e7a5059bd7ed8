/*
 * These tests use real files in temporary folders to check how a finished file reaches a reserved
 * name, within one file system and across two. The reservation is an empty placeholder whose
 * identity is recorded first; the move or removal later compares that identity with what stands at
 * the name. Each test therefore records the identity, changes the folder as another program might,
 * calls the function and then looks at both the result and the bystanders. Private folder
 * preparation is checked the same way, including through a link.
 */
#include "core/file_place.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace varnisk::core {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A finished file in a private folder goes to the name reserved for it with an empty file;
// whatever took that name meanwhile stays as it is, and the file takes the next free number.
TEST(FilePlace, MovesToTheReservedNameAndReplacesNothing) {
  struct Case {
    const char* name;
    // Changes in the target folder after the reservation, as another program could make them.
    std::function<void(const fs::path& folder, const fs::path& outside)> meanwhile;
    // False passes no identity, and then even an untouched empty file at the name counts as
    // someone else's.
    bool with_placeholder;
    // The name expected in the target folder: the reserved one, or the first free number after it.
    const char* lands_at;
  } cases[] = {
      {"the placeholder gives way", [](auto&, auto&) {}, true, "report.pdf"},
      {"no placeholder, the name is free", [](auto& folder, auto&) { fs::remove(folder / "report.pdf"); }, false,
       "report.pdf"},
      {"another file in the placeholder's place",
       [](auto& folder, auto&) {
         // Removing first makes the next write create a new file. Writing straight to the name
         // would reuse the placeholder, which is the separate "written to" row.
         fs::remove(folder / "report.pdf");
         TempFolder::write(folder / "report.pdf", "theirs");
       },
       true, "report (1).pdf"},
      {"a link in the placeholder's place",
       [](auto& folder, auto& outside) {
         fs::remove(folder / "report.pdf");
         fs::create_symlink(outside / "victim", folder / "report.pdf");
       },
       true, "report (1).pdf"},
      {"a dangling link in its place",
       [](auto& folder, auto& outside) {
         fs::remove(folder / "report.pdf");
         // fs::exists follows links and reports false for this one, yet the name is taken. A check
         // that followed links would miss it.
         fs::create_symlink(outside / "missing", folder / "report.pdf");
       },
       true, "report (1).pdf"},
      {"the placeholder written to", [](auto& folder, auto&) { TempFolder::write(folder / "report.pdf", "theirs"); },
       true, "report (1).pdf"},
      {"numbered names taken too",
       [](auto& folder, auto&) {
         // The empty report.pdf stays here as well, but its identity is not passed on. So the
         // plain name, (1) and (2) are all taken, the last by a link, and (3) is the first free
         // one.
         TempFolder::write(folder / "report (1).pdf", "one");
         fs::create_symlink("report.pdf", folder / "report (2).pdf");
       },
       false, "report (3).pdf"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    const auto folder = root / "Downloads", outside = root / "outside", staging = root / "staging";
    fs::create_directories(folder);
    fs::create_directories(outside);
    fs::create_directories(staging);
    TempFolder::write(outside / "victim", "precious");
    TempFolder::write(staging / "report.pdf", "the whole download");
    TempFolder::write(folder / "report.pdf", "");
    // Must be taken before meanwhile runs, as it stands for the file that was reserved and not for
    // whatever replaced it.
    const auto placeholder = regular_file_identity(folder / "report.pdf");
    ASSERT_TRUE(placeholder) << c.name;
    // Snapshot of the folder after the other program's changes and before the move. A link is
    // noted as "-> " and its target, because reading through it would record the wrong file or
    // fail when it dangles.
    std::map<std::string, std::string> before;
    c.meanwhile(folder, outside);
    for (const auto& entry : fs::directory_iterator(folder)) {
      before[entry.path().filename().string()] =
          entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : TempFolder::read(entry.path());
    }

    const auto moved = move_to_reserved_name(staging / "report.pdf", folder / "report.pdf",
                                             c.with_placeholder ? placeholder : std::nullopt);
    ASSERT_TRUE(moved.ok()) << c.name << ": " << moved.error();
    EXPECT_EQ(*moved, folder / c.lands_at) << c.name;
    EXPECT_EQ(TempFolder::read(folder / c.lands_at), "the whole download") << c.name;
    EXPECT_FALSE(fs::exists(staging / "report.pdf")) << c.name;
    EXPECT_EQ(TempFolder::read(outside / "victim"), "precious") << c.name;
    // symlink_status looks at the name itself. If the move had written through the dangling link,
    // a file would now stand here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing"))) << c.name;
    // Everything found before the move must still hold the same bytes or point to the same place.
    for (const auto& [name, was] : before) {
      if (name == c.lands_at) continue;  // only the untouched placeholder may give way
      const auto at = folder / name;
      EXPECT_EQ(fs::is_symlink(at) ? "-> " + fs::read_symlink(at).string() : TempFolder::read(at), was)
          << c.name << ": " << name;
    }
  }
}

// Another file system (a tmpfs of its own; root in a private mount namespace, as in CI): the
// file is copied into a name created exclusively, and the staged file goes.
TEST(FilePlace, AcrossFileSystemsTheFileIsCopiedIntoAFreeName) {
  TempFolder root;
  const auto disk = root / "disk";
  fs::create_directories(disk);
  // A mount of its own makes a plain rename from root fail, since rename cannot cross file
  // systems. That forces the copying path.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    // Declared after root, so it runs first and the mount is gone before the temporary folder is
    // cleaned up. MNT_DETACH lets the unmount succeed even with a file still open.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string content(200000, 'd');
  TempFolder::write(root / "staged.bin", content);
  TempFolder::write(disk / "x.bin", "");
  const auto placeholder = regular_file_identity(disk / "x.bin");
  // Takes the first numbered name with a link to nothing, ready for the second move.
  fs::create_symlink(root / "elsewhere", disk / "x (1).bin");

  auto moved = move_to_reserved_name(root / "staged.bin", disk / "x.bin", placeholder);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, disk / "x.bin");
  EXPECT_EQ(TempFolder::read(disk / "x.bin"), content);
  EXPECT_FALSE(fs::exists(root / "staged.bin"));

  // The placeholder gone to another file: the next free name, never the link's target.
  TempFolder::write(root / "staged.bin", "second");
  // The old identity no longer matches, since x.bin now holds the first download. x (1).bin is the
  // link, so the file lands at x (2).bin.
  moved = move_to_reserved_name(root / "staged.bin", disk / "x.bin", placeholder);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, disk / "x (2).bin");
  EXPECT_EQ(TempFolder::read(disk / "x (2).bin"), "second");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_EQ(TempFolder::read(disk / "x.bin"), content);
}

TEST(FilePlace, APrivateFolderIsTheUsersAloneAndNothingElseServes) {
  TempFolder root;
  ASSERT_TRUE(prepare_private_folder(root / "new"));
  EXPECT_EQ(fs::status(root / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directories(root / "open");
  // An existing folder open to everybody is accepted, but must come back with the owner's rights
  // alone.
  fs::permissions(root / "open", fs::perms::all);
  ASSERT_TRUE(prepare_private_folder(root / "open"));
  EXPECT_EQ(fs::status(root / "open").permissions() & fs::perms::all, fs::perms::owner_all);

  fs::create_directories(root / "target");
  fs::permissions(root / "target", fs::perms::all);
  fs::create_directory_symlink(root / "target", root / "link");
  EXPECT_FALSE(prepare_private_folder(root / "link"));
  // The link's target keeps its wide permissions, which shows the refusal came before any change
  // was made through the link.
  EXPECT_EQ(fs::status(root / "target").permissions() & fs::perms::all, fs::perms::all);
  TempFolder::write(root / "file", "x");
  EXPECT_FALSE(prepare_private_folder(root / "file"));
  // Only the last folder of the path is created; a missing parent is a failure.
  EXPECT_FALSE(prepare_private_folder(root / "missing" / "below"));
}

TEST(FilePlace, APlaceholderIsRemovedOnlyWhileItIsTheSameEmptyFile) {
  TempFolder root;
  TempFolder::write(root / "a", "");
  const auto a = regular_file_identity(root / "a");
  ASSERT_TRUE(a);
  remove_placeholder(root / "a", *a);
  EXPECT_FALSE(fs::exists(root / "a"));

  TempFolder::write(root / "b", "");
  const auto b = regular_file_identity(root / "b");
  // The name is the same but the file is no longer empty, so it must be kept.
  TempFolder::write(root / "b", "written since");
  remove_placeholder(root / "b", *b);
  EXPECT_EQ(TempFolder::read(root / "b"), "written since");

  TempFolder::write(root / "c", "");
  const auto c = regular_file_identity(root / "c");
  fs::remove(root / "c");
  // The link leads to a regular file, but it is the link that stands at the name, so nothing is
  // removed and no identity is given for it.
  fs::create_symlink(root / "b", root / "c");
  remove_placeholder(root / "c", *c);
  EXPECT_TRUE(fs::is_symlink(root / "c"));
  EXPECT_FALSE(regular_file_identity(root / "c"));
}

}  // namespace
}  // namespace varnisk::core
