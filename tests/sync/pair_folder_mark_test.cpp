// The pair folder's mark, one row per kind of folder found at the pair's path: which ones a
// pass may run on, and what is marked and recorded then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.h"
#include "support/temp_folder.h"
#include "sync/engine/pair_folder_mark.h"
#include "sync/engine/rooted_fs.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string name;
  bool held_items;       // the pair's state holds agreed items
  std::string mark;      // the mark found ("" none)
  bool record_of_here;   // the record names this folder (else none, or another when `other_record`)
  bool other_record;
  bool holds_files;
  bool may_pass;
  bool other_copy = false;  // the pass merges: the record follows only once its state is saved
};

TEST(PairFolderMark, WhichFoldersAPassMayRunOn) {
  const Row rows[] = {
      {"a new pair's empty folder", false, "", false, false, false, true},
      {"a new pair adopts a folder another pair marked", false, "other", false, false, true, true},
      {"the marked folder", true, "p1", true, false, true, true},
      {"the marked folder on another disk", true, "p1", false, true, true, true, true},
      {"the marked folder on another disk, nothing agreed yet", false, "p1", false, true, true, true},
      {"the mark removed from the same folder", true, "", true, false, true, true},
      {"synced before marks, still holding files", true, "", false, false, true, true},
      {"synced before marks, empty (a mount point)", true, "", false, false, false, false},
      {"an unmarked folder in the marked one's place", true, "", false, true, true, false},
      {"an empty folder in the marked one's place", true, "", false, true, false, false},
      {"another pair's folder", true, "other", true, false, true, false},
  };
  for (const Row& row : rows) {
    testing::TempFolder dir;
    const fs::path root = dir / "pair";
    fs::create_directories(root);
    if (row.holds_files) testing::TempFolder::write(root / "a.txt", "a");
    if (!row.mark.empty()) testing::TempFolder::write(root / ".varnisk-sync" / "folder-id", row.mark + "\n");
    const fs::path record = folder_record_path(dir / "sync" / "p1.json");
    EXPECT_EQ(record, dir / "sync" / "p1.folder");
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    if (row.record_of_here || row.other_record) {
      const std::uint64_t inode = row.record_of_here ? st.st_ino : st.st_ino + 1;
      testing::TempFolder::write(record, core::Json{{"device", st.st_dev}, {"inode", inode}}.dump());
    }
    const std::string record_before = fs::exists(record) ? testing::TempFolder::read(record) : "";

    RootedFs rooted(root);
    const auto confirmed = confirm_pair_folder(rooted, "p1", row.held_items, record);
    EXPECT_EQ(confirmed.ok(), row.may_pass) << row.name;
    const fs::path mark = root / ".varnisk-sync" / "folder-id";
    if (row.may_pass) {
      EXPECT_EQ(confirmed->other_copy, row.other_copy) << row.name;
      if (row.other_copy) {
        EXPECT_EQ(testing::TempFolder::read(record), record_before) << row.name << ": the record followed before the merge";
        record_pair_folder(rooted, record);
      }
      EXPECT_EQ(testing::TempFolder::read(mark), "p1\n") << row.name;
      const std::string here = core::Json{{"device", st.st_dev}, {"inode", st.st_ino}}.dump();
      EXPECT_EQ(testing::TempFolder::read(record), here) << row.name << ": the record names the folder passed on";
    } else {
      EXPECT_EQ(confirmed.error(), SyncError::local_missing()) << row.name;
      EXPECT_EQ(fs::exists(mark) ? testing::TempFolder::read(mark) : "", row.mark.empty() ? "" : row.mark + "\n")
          << row.name << ": a folder that is not the pair's was marked";
      EXPECT_EQ(fs::exists(record) ? testing::TempFolder::read(record) : "", record_before) << row.name;
    }
  }
}

}  // namespace
}  // namespace varnisk::sync
