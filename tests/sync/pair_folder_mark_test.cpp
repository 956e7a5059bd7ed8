// The pair folder's mark, one row per kind of folder found at the pair's path: which ones a
// pass may run on, and what is marked and recorded then.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "core/json.h"
#include "support/temp_folder.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/pair_folder_mark.h"
#include "sync/engine/rooted_fs.h"
#include "sync/sync_scenario.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

// What the record beside the state says of the folder, against the folder found.
enum class Record {
  None,
  Here,                      // its device number, inode number and birth time
  HereWithoutBirth,          // as a release that kept no birth time wrote it
  OtherDevice,               // the same folder after a remount, a disk on another port
  OtherDeviceWithoutBirth,   // the same, written without a birth time
  OtherInode,                // another folder (a copy on another disk)
  OtherBirth,                // another folder that was given the recorded one's inode number
  OtherDeviceNoInode,        // as written where the file system keeps no lasting inode numbers
};

struct Row {
  std::string name;
  bool held_items;       // the pair's state holds agreed items
  std::string mark;      // the mark found ("" none)
  Record record;
  bool holds_files;
  bool may_pass;
  bool other_copy = false;     // the pass merges: the record follows only once its state is saved
  bool fs_gives_birth = true;  // else the file system reports no birth time (nor item identities)
  bool items_moved_on = false;  // the agreed items' recorded identities are no longer in their places
  bool fs_keeps_inodes = true;  // else no lasting inode numbers either (FUSE, a network folder)
};

struct RootSeen {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;
};

RootSeen root_seen(const fs::path& root) {
  struct statx st {};
  EXPECT_EQ(::statx(AT_FDCWD, root.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
  EXPECT_TRUE(st.stx_mask & STATX_BTIME) << "the test's folder has no birth time";
  return {static_cast<std::uint64_t>(::makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino,
          static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000ull + st.stx_btime.tv_nsec};
}

core::Json record_json(Record kind, const RootSeen& root) {
  core::Json json{{"device", root.device}, {"inode", root.inode}, {"birth", root.birth}};
  switch (kind) {
    case Record::None:
    case Record::Here: break;
    case Record::HereWithoutBirth: json.erase("birth"); break;
    case Record::OtherDevice: json["device"] = root.device + 1; break;
    case Record::OtherDeviceWithoutBirth:
      json["device"] = root.device + 1;
      json.erase("birth");
      break;
    case Record::OtherInode: json["inode"] = root.inode + 1; break;
    case Record::OtherBirth: json["birth"] = root.birth - 1000000000ull; break;
    case Record::OtherDeviceNoInode:
      json = core::Json{{"device", root.device + 1}, {"inode", 0}};
      break;
  }
  return json;
}

// The agreed items: the local file "a.txt" with the identity it has (or, moved on, one it lacks),
// or, in a folder without files, one that is gone.
BaseEntries agreed_items(const Row& row, sync_testing::FaultyFs& fs) {
  BaseEntries agreed;
  if (!row.held_items) return agreed;
  if (!row.holds_files) {
    agreed.insert_or_assign("gone.txt", Base{NodeId("n1"), false, {}, 1, 1});
    return agreed;
  }
  auto seen = fs.stat("a.txt");
  EXPECT_TRUE(seen.ok());
  ItemIdentity identity = identity_of(*seen);
  if (row.items_moved_on) identity = ItemIdentity::of(identity.inode + 7, identity.birth + 1);
  agreed.insert_or_assign("a.txt", Base{NodeId("n1"), false, {}, 1, 1, identity});
  return agreed;
}

TEST(PairFolderMark, WhichFoldersAPassMayRunOn) {
  const Row rows[] = {
      {"a new pair's empty folder", false, "", Record::None, false, true},
      {"a new pair adopts a folder another pair marked", false, "other", Record::None, true, true},
      {"the marked folder", true, "p1", Record::Here, true, true},
      {"the marked folder on another disk", true, "p1", Record::OtherInode, true, true, true},
      {"the marked folder on another disk, nothing agreed yet", false, "p1", Record::OtherInode, true, true},
      {"the mark removed from the same folder", true, "", Record::Here, true, true},
      {"synced before marks, still holding files", true, "", Record::None, true, true},
      {"synced before marks, empty (a mount point)", true, "", Record::None, false, false},
      {"an unmarked folder in the marked one's place", true, "", Record::OtherInode, true, false},
      {"an empty folder in the marked one's place", true, "", Record::OtherInode, false, false},
      {"another pair's folder", true, "other", Record::Here, true, false},
      // A remount, a disk on another port, another mount of a Btrfs volume: the device number
      // says nothing of the folder.
      {"the same folder under another device number", true, "p1", Record::OtherDevice, true, true},
      {"the same folder under another device number, its mark removed", true, "", Record::OtherDevice, true, true},
      // A backup put back after the damaged folder was removed, the file system handing the copy
      // the removed folder's inode number.
      {"a copy given the old inode number", true, "p1", Record::OtherBirth, true, true, true},
      {"an unmarked copy given the old inode number", true, "", Record::OtherBirth, true, false},
      // Where the file system gives no birth time, a device number alone makes no copy.
      {"no birth time: the same folder under another device number", true, "p1", Record::OtherDeviceWithoutBirth,
       true, true, false, false},
      {"no birth time: the marked folder on another disk", true, "p1", Record::OtherInode, true, true, true, false},
      // A record of an earlier release: the agreed items' identities tell.
      {"a record without birth time, the same folder", true, "p1", Record::HereWithoutBirth, true, true},
      {"a record without birth time, the same folder under another device number", true, "p1",
       Record::OtherDeviceWithoutBirth, true, true},
      {"a record without birth time, a copy given the old inode number", true, "p1", Record::HereWithoutBirth, true,
       true, true, true, true},
      // A USB stick through FUSE numbers its items afresh at each mount, in the order they are looked up.
      {"no lasting inode numbers: the same folder under another device number", true, "p1",
       Record::OtherDeviceNoInode, true, true, false, false, false, false},
      {"no lasting inode numbers: a record of an earlier release naming another inode number", true, "p1",
       Record::OtherInode, true, true, false, false, false, false},
  };
  for (const Row& row : rows) {
    testing::TempFolder dir;
    const fs::path root = dir / "pair";
    fs::create_directories(root);
    if (row.holds_files) testing::TempFolder::write(root / "a.txt", "a");
    if (!row.mark.empty()) testing::TempFolder::write(root / ".varnisk-sync" / "folder-id", row.mark + "\n");
    const fs::path record = folder_record_path(dir / "sync" / "p1.json");
    EXPECT_EQ(record, dir / "sync" / "p1.folder");
    const RootSeen seen = root_seen(root);
    if (row.record != Record::None) testing::TempFolder::write(record, record_json(row.record, seen).dump());
    const std::string record_before = fs::exists(record) ? testing::TempFolder::read(record) : "";

    RootedFs rooted(root);
    sync_testing::FaultyFs faulty(rooted);
    if (!row.fs_gives_birth) faulty.restat = [](std::string_view, FsStat& stat) { stat.birth = 0; };
    if (!row.fs_keeps_inodes)
      faulty.restat = [](std::string_view, FsStat& stat) { stat = FsStat{stat.kind, stat.size, stat.mtime, stat.device}; };
    const BaseEntries agreed = agreed_items(row, faulty);
    const auto confirmed = confirm_pair_folder(faulty, "p1", agreed, record);
    EXPECT_EQ(confirmed.ok(), row.may_pass) << row.name;
    if (confirmed.ok() != row.may_pass) continue;
    const fs::path mark = root / ".varnisk-sync" / "folder-id";
    if (row.may_pass) {
      EXPECT_EQ(confirmed->other_copy, row.other_copy) << row.name;
      if (row.other_copy) {
        EXPECT_EQ(testing::TempFolder::read(record), record_before) << row.name << ": the record followed before the merge";
        record_pair_folder(faulty, record);
      }
      EXPECT_EQ(testing::TempFolder::read(mark), "p1\n") << row.name;
      core::Json here = record_json(Record::Here, seen);
      if (!row.fs_gives_birth) here.erase("birth");
      if (!row.fs_keeps_inodes) here["inode"] = 0;
      EXPECT_EQ(core::parse_strict_json(testing::TempFolder::read(record)).value(), here)
          << row.name << ": the record names the folder passed on";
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
