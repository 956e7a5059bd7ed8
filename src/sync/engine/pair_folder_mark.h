#pragma once
// The pair folder's identity between passes. The program keeps a small mark at the folder's
// root (".varnisk-sync/folder-id", naming the pair), and beside the pair's state file the
// folder's inode number and birth time (with its device number, which says nothing of the
// folder: a remount, a disk on another port or another mount of a Btrfs volume changes it). A
// pass runs only on the folder it synced before: a mount that went away leaves an empty folder
// without the mark at the pair's path, a folder swapped for another holds none either (or another
// pair's). A marked folder born at another time is a copy of the pair's folder (a backup put back
// in its place, even where the file system handed it the removed folder's inode number; a copy to
// another disk): it may hold older bytes than were agreed on, so its pass merges it with the drive
// rather than syncing it against the state's agreed items.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/engine/local_fs.h"
#include "sync/engine/sync_error.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

inline constexpr std::string_view kFolderMarkName = "folder-id";

// Where the marked folder's identity is kept: the state file's path ending ".folder".
std::filesystem::path folder_record_path(const std::filesystem::path& state_file);

// The folder a pass may run on.
struct PairFolder {
  // The pair's marked folder, but another copy of it than the one recorded (the state holds
  // agreed items): the record keeps the old one until `record_pair_folder`, called once a pass
  // that did not trust those items has saved its state.
  bool other_copy = false;
};

// Before a pass of `pair_id`; `agreed`: the items the pair's state holds as agreed with the drive.
// A folder that is not the pair's fails with local-missing, before anything is downloaded into
// it, uploaded from it or deleted because of it. Otherwise the mark is put in place where it is
// missing and the record kept current, but for another copy (a mark that cannot be written only
// leaves the folder unmarked for this pass). Where no birth time tells, the same inode number is
// the same folder unless most of the agreed items that know their own identity are no longer
// where they were.
Result<PairFolder, SyncError> confirm_pair_folder(LocalFs& fs, std::string_view pair_id, const BaseEntries& agreed,
                                                  const std::filesystem::path& record_file);

// The folder at the pair's path becomes the recorded one.
void record_pair_folder(LocalFs& fs, const std::filesystem::path& record_file);

// The pair the folder's mark names; none when it holds no readable mark.
std::optional<std::string> pair_folder_mark(LocalFs& fs);

}  // namespace varnisk::sync
