#pragma once
// The scenario harness of the sync engine: a pair root in a temporary folder (with a
// sibling folder outside the pair that nothing may touch), the fake drive, a manual clock,
// and the file system behind a wrapper that can fail chosen operations or run an edit
// right before one. Describe the local folder, the drive and the base; run a pass; look at
// the local tree, the drive's tree, the base and the outcome.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/temp_folder.h"
#include "sync/fake_drive.h"
#include "sync/engine/pair_pass.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/rooted_fs.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync_testing {

// A LocalFs that fails chosen operations and can act right before one. It can also stand for
// a small disk and for folders whose entries cannot change.
class FaultyFs final : public sync::LocalFs {
 public:
  struct Rule {
    std::string op;    // "stat", "list", "make_folders", "rename", "open_read", "open_write", "remove_tree"
    std::string path;  // prefix of the (first) path argument
    int code = 5;      // EIO
    int times = 1;
  };
  explicit FaultyFs(sync::LocalFs& real) : real_(real) {}

  std::vector<Rule> rules;
  // Claims to allow use from several threads at once (rules are then checked under a lock),
  // so the engine lists folders and reads files side by side as it does on the real disk.
  bool concurrent = false;
  // Runs before each operation, with the operation's name and its (first) path.
  std::function<void(std::string_view op, std::string_view path)> before;
  // When set, the bytes the disk still takes: a write past them stores what fits and fails
  // with ENOSPC; a file written here gives its bytes back when it is removed.
  std::optional<std::uint64_t> free_bytes;
  // Folders (and the folders below them) whose items cannot be added, renamed or removed, as
  // by their permissions for a user other than root: EACCES.
  std::vector<std::string> read_only_folders;
  // Changes what `stat` and `list` report of the item at a path (as a file system that hands an
  // inode number on to a new item does).
  std::function<void(std::string_view path, sync::FsStat& stat)> restat;
  // A file system without RENAME_NOREPLACE (EINVAL) and one without hard links (EPERM), as exFAT
  // through FUSE is both: a rename that must not replace then takes the engine's other way.
  bool lacks_rename_noreplace = false;
  bool lacks_hard_links = false;
  // A file system that keeps modification times in whole ticks (FAT and exFAT, also through
  // FUSE: two seconds or whole seconds): each look at an item (`stat`, `list`) first cuts its time
  // on disk down to the start of its tick, so every later look, through a descriptor too, reads
  // what such a file system holds. Unset: times as the real one keeps them.
  struct CoarseTimes {
    std::filesystem::path root;  // where the paths lie
    std::chrono::nanoseconds tick{0};
  };
  std::optional<CoarseTimes> coarse_times;

  bool root_is_folder() override { return real_.root_is_folder(); }
  bool lists_concurrently() const override { return concurrent; }
  sync::FsResult<sync::FsStat> stat(std::string_view path) override;
  sync::FsResult<std::vector<sync::FsEntry>> list(std::string_view path) override;
  sync::FsResult<void> make_folders(std::string_view path) override;
  sync::FsResult<void> rename(std::string_view from, std::string_view to, bool replace) override;
  sync::FsResult<void> move_by_link(std::string_view from, std::string_view to) override;
  sync::FsResult<sync::FsStat> claim(std::string_view path, bool folder) override;
  sync::FsResult<void> unclaim(std::string_view path, bool folder) override;
  sync::FsResult<core::UniqueFd> open_read(std::string_view path) override;
  sync::FsResult<core::UniqueFd> open_write(std::string_view path) override;
  sync::FsResult<void> write_all(int fd, std::string_view bytes) override;
  sync::FsResult<void> sync_file(int fd) override { return real_.sync_file(fd); }
  sync::FsResult<void> remove_tree(std::string_view path) override;

 private:
  std::optional<sync::FsError> check(std::string_view op, std::string_view path);
  // What a file system of `coarse_times` holds as the item's time.
  void cut_time(std::string_view path, sync::FsStat& stat);
  // The path's entry lies in a read-only folder.
  bool in_read_only_folder(std::string_view path) const;
  // What was written at `from` now counts at `to`.
  void follow_written(std::string_view from, std::string_view to);
  sync::LocalFs& real_;
  std::mutex mutex_;
  std::map<int, std::string> writing_;               // descriptor -> path, of files opened to write
  std::map<std::string, std::uint64_t> written_;  // bytes written to each path (counted against free_bytes)
};

// Waits by moving the manual clock.
class ManualPacer final : public sync::Pacer {
 public:
  explicit ManualPacer(core::ManualClock& clock) : clock_(clock) {}
  void wait(std::chrono::nanoseconds duration) override {
    if (duration.count() > 0) {
      waited += duration;
      clock_.advance(duration);
    }
  }
  std::chrono::nanoseconds waited{0};

 private:
  core::ManualClock& clock_;
};

// Sets the access and modification times of the item at `path` (not following a link), in
// nanoseconds since 1970.
void set_times_ns(const std::filesystem::path& path, std::int64_t ns);

class SyncScenario {
 public:
  SyncScenario();

  std::filesystem::path root() const { return dir_.path() / "pair"; }
  std::filesystem::path outside() const { return dir_.path() / "outside"; }

  void write_local(const std::string& path, const std::string& content);
  void make_local_folder(const std::string& path);
  void remove_local(const std::string& path);
  void set_local_mtime(const std::string& path, std::chrono::system_clock::time_point time);
  // Local items by path (the state folder left out): content for files, "/" for folders,
  // "-> target" for links.
  std::map<std::string, std::string> local_tree() const;
  // Files in the local trash by their path below the time folder.
  std::map<std::string, std::string> trash() const;
  // Every file content in the pair's folder, the state folder's trash included.
  std::multiset<std::string> local_contents() const;
  // The folder around the pair holds exactly "pair" and "outside", and "outside" is as made.
  ::testing::AssertionResult nothing_outside() const;

  // Runs one pass with the wall clock a minute past the real time (so files written by the
  // test are not "fresh").
  Result<sync::PassOutcome, sync::SyncError> pass();
  // A pass that must end normally without errors.
  sync::PassOutcome clean_pass();
  // A pass as the pair's loop runs it: the state read from `state_file` (not `state`) and
  // saved there after the pass; `state` is left as it was.
  sync::PairPassResult pass_with_state_file(const std::filesystem::path& state_file);

  FakeDrive drive;
  core::ManualClock clock;
  sync::RateLimiter up{clock};
  sync::RateLimiter down{clock};
  ManualPacer pacer{clock};
  sync::PairState state;
  sync::PairInputs inputs;
  std::optional<sync::RootedFs> real_fs;
  std::optional<FaultyFs> fs;
  // Added to the real time for the pass's wall clock.
  std::chrono::seconds clock_ahead{60};
  // Asked before each write of the state folder by `pass_with_state_file`: a test fails a write
  // (a full disk) or cuts the pass there (a kill).
  std::function<Status(std::string_view write)> state_write_check;

 private:
  testing::TempFolder dir_;
};

std::string describe(const Result<sync::PassOutcome, sync::SyncError>& result);

}  // namespace varnisk::sync_testing
