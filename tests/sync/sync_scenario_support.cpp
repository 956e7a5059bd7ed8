/*
 * Runs sync passes against a real folder through a filesystem wrapper that can fail on demand.
 * Apart from writes to an open descriptor, a wrapped call first meets the scripted failures, then
 * the simulated limits (read-only folders, missing rename or hard link support), and only then
 * reaches the real filesystem. Bytes written through the wrapper are remembered per path, so that
 * a simulated disk can fill up and regain space when files are emptied or removed. The scenario
 * prepares files directly on disk, runs a pass through the wrapper, and reads the resulting trees
 * back directly for comparison.
 */
#include "sync/sync_scenario.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "sync/engine/ignore_list.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/sync_pass.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync_testing {
namespace {

namespace fs = std::filesystem;

std::string relative_text(const fs::path& path, const fs::path& base) { return path.lexically_relative(base).generic_string(); }

// Maps relative paths to "/" for a folder, "-> target" for a symlink and the file's content
// otherwise. An error ends the walk without being reported, so a base that does not exist gives an
// empty map.
std::map<std::string, std::string> walk(const fs::path& base, bool skip_state) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = relative_text(it->path(), base);
    // The added slash keeps a sibling whose name merely begins with the state folder's name in the
    // result.
    if (skip_state && (rel == sync::kStateFolderName || rel.starts_with(std::string(sync::kStateFolderName) + "/"))) {
      it.disable_recursion_pending();
      continue;
    }
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be listed as "/".
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "/";
    else out[rel] = testing::TempFolder::read(it->path());
  }
  return out;
}

}  // namespace

// The first rule with this operation and a matching path prefix fires and uses up one of its
// times: with times at 2, two calls fail and the third gets through. The prefix is plain text, so
// a rule for "a" also hits "ab".
std::optional<sync::FsError> FaultyFs::check(std::string_view op, std::string_view path) {
  std::lock_guard lock(mutex_);
  // The hook runs with the mutex held and before the rules are searched, so a rule it adds can
  // already fail this same call.
  if (before) before(op, path);
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it->op != op || !path.starts_with(it->path)) continue;
    // Copied out first, because erasing the rule invalidates the iterator.
    const int code = it->code;
    if (--it->times <= 0) rules.erase(it);
    return sync::fs_error(code);
  }
  return std::nullopt;
}

// Moves the byte count to the new path, so that removing the file under its new name still gives
// its space back. A path with no recorded bytes is left alone.
void FaultyFs::follow_written(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  if (auto node = written_.extract(std::string(from))) {
    node.key() = std::string(to);
    written_.insert(std::move(node));
  }
}

// Judges by the parent, as directory permissions do: with "docs" read-only, "docs/a.txt" and
// "docs/x/y" are refused, while "docs" itself still depends on the folder above it.
bool FaultyFs::in_read_only_folder(std::string_view path) const {
  const std::string_view parent = sync::path_parent(path);
  for (const auto& folder : read_only_folders)
    if (sync::path_is_same_or_under(parent, folder)) return true;
  return false;
}

// Sets access and modification time alike, and on a symlink changes the link, not its target. For
// example 1500000000 ns becomes 1 s and 500000000 ns. A failure is not reported.
void set_times_ns(const std::filesystem::path& path, std::int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void FaultyFs::cut_time(std::string_view path, sync::FsStat& stat) {
  if (!coarse_times || coarse_times->tick.count() <= 0) return;
  const auto tick = static_cast<std::uint64_t>(coarse_times->tick.count());
  // Rounds down to a multiple of the tick: with a tick of 1000, 12345 becomes 12000.
  const std::uint64_t cut = stat.mtime - stat.mtime % tick;
  if (cut == stat.mtime) return;
  // The rounded time goes to disk as well, so a reader that bypasses this wrapper sees the same
  // value as the caller.
  set_times_ns(coarse_times->root / std::string(path), static_cast<std::int64_t>(cut));
  stat.mtime = cut;
}

sync::FsResult<sync::FsStat> FaultyFs::stat(std::string_view path) {
  if (auto e = check("stat", path)) return fail(*e);
  auto found = real_.stat(path);
  if (found) cut_time(path, *found);
  // The hook comes last and therefore sees the time after rounding.
  if (found && restat) restat(path, *found);
  return found;
}
sync::FsResult<std::vector<sync::FsEntry>> FaultyFs::list(std::string_view path) {
  if (auto e = check("list", path)) return fail(*e);
  auto listed = real_.list(path);
  if (listed)
    for (auto& entry : *listed) {
      // The entries get the same treatment as in stat(), under their full relative path, so both
      // calls report the same time for a file.
      const std::string at = sync::join_relative(path, entry.name);
      cut_time(at, entry.stat);
      if (restat) restat(at, entry.stat);
    }
  return listed;
}
sync::FsResult<void> FaultyFs::make_folders(std::string_view path) {
  if (auto e = check("make_folders", path)) return fail(*e);
  // Asking for a folder that already exists succeeds even in a read-only place. The lookup uses
  // the real filesystem, so it consumes no scripted failure.
  if (in_read_only_folder(path) && !real_.stat(path)) return fail(sync::fs_error(EACCES));
  return real_.make_folders(path);
}
sync::FsResult<void> FaultyFs::rename(std::string_view from, std::string_view to, bool replace) {
  if (auto e = check("rename", from)) return fail(*e);
  if (in_read_only_folder(from) || in_read_only_folder(to)) return fail(sync::fs_error(EACCES));
  // Passing this wrapper, not the real filesystem, keeps the steps of the fallback subject to the
  // same failures and limits.
  if (!replace && lacks_rename_noreplace) return sync::rename_without_replacing(*this, from, to);
  auto renamed = real_.rename(from, to, replace);
  if (renamed) follow_written(from, to);
  return renamed;
}
sync::FsResult<void> FaultyFs::move_by_link(std::string_view from, std::string_view to) {
  if (auto e = check("move_by_link", from)) return fail(*e);
  // EPERM is what link() reports where hard links are not supported. It is tested before the
  // read-only folders, so it wins when both apply.
  if (lacks_hard_links) return fail(sync::fs_error(EPERM));
  if (in_read_only_folder(from) || in_read_only_folder(to)) return fail(sync::fs_error(EACCES));
  auto moved = real_.move_by_link(from, to);
  if (moved) follow_written(from, to);
  return moved;
}
sync::FsResult<sync::FsStat> FaultyFs::claim(std::string_view path, bool folder) {
  if (auto e = check("claim", path)) return fail(*e);
  if (in_read_only_folder(path)) return fail(sync::fs_error(EACCES));
  return real_.claim(path, folder);
}
sync::FsResult<void> FaultyFs::unclaim(std::string_view path, bool folder) {
  if (auto e = check("unclaim", path)) return fail(*e);
  if (in_read_only_folder(path)) return fail(sync::fs_error(EACCES));
  return real_.unclaim(path, folder);
}
sync::FsResult<core::UniqueFd> FaultyFs::open_read(std::string_view path) {
  if (auto e = check("open_read", path)) return fail(*e);
  return real_.open_read(path);
}
sync::FsResult<core::UniqueFd> FaultyFs::open_write(std::string_view path) {
  if (auto e = check("open_write", path)) return fail(*e);
  if (in_read_only_folder(path)) return fail(sync::fs_error(EACCES));
  auto opened = real_.open_write(path);
  if (opened) {
    std::lock_guard lock(mutex_);
    // write_all() receives a descriptor alone, so the path is noted here. Assigning also replaces
    // the entry of an earlier file whose descriptor number the system has reused.
    writing_[opened->get()] = std::string(path);
    // Opening for writing empties the file: with 10 bytes free and 30 recorded for this path, 40
    // are free afterwards. Content that was put on disk without this wrapper was never recorded
    // and returns nothing.
    if (auto had = written_.find(std::string(path)); had != written_.end()) {
      if (free_bytes) *free_bytes += had->second;  // emptied
      written_.erase(had);
    }
  }
  return opened;
}
sync::FsResult<void> FaultyFs::write_all(int fd, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const std::string path = writing_.contains(fd) ? writing_[fd] : std::string();
  // With 6 bytes free and 10 to write, 6 reach the disk, nothing stays free and the call fails
  // with ENOSPC, leaving a partial file as a full disk does.
  const std::size_t fits = free_bytes ? std::min<std::uint64_t>(*free_bytes, bytes.size()) : bytes.size();
  if (auto written = real_.write_all(fd, bytes.substr(0, fits)); !written) return written;
  written_[path] += fits;
  if (free_bytes) *free_bytes -= fits;
  if (fits < bytes.size()) return fail(sync::fs_error(ENOSPC));
  return {};
}
sync::FsResult<void> FaultyFs::remove_tree(std::string_view path) {
  if (auto e = check("remove_tree", path)) return fail(*e);
  if (in_read_only_folder(path)) return fail(sync::fs_error(EACCES));
  auto removed = real_.remove_tree(path);
  if (removed) {
    std::lock_guard lock(mutex_);
    // One call can remove a whole folder, so the bytes of every recorded path at or under it are
    // returned.
    for (auto it = written_.begin(); it != written_.end();) {
      if (!sync::path_is_same_or_under(it->first, path)) {
        ++it;
        continue;
      }
      if (free_bytes) *free_bytes += it->second;
      it = written_.erase(it);
    }
  }
  return removed;
}

SyncScenario::SyncScenario() {
  // The member fs does not get in the way here: a name before :: is looked up among namespaces and
  // types only.
  fs::create_directories(root());
  fs::create_directories(outside());
  testing::TempFolder::write(outside() / "keep.txt", "outside");
  inputs.root_id = drive.root_id();
  inputs.ignore = sync::compile_ignore_list({}, {});
  inputs.device_name = "DESK-01";
  inputs.conflict_suffix = "conflicted copy";
  real_fs.emplace(root());
  // Wraps the object made on the line before, so that one has to exist first.
  fs.emplace(*real_fs);
}

// Goes straight to disk, past the wrapper's failures, space limit and read-only folders.
void SyncScenario::write_local(const std::string& path, const std::string& content) {
  testing::TempFolder::write(root() / path, content);
}

void SyncScenario::make_local_folder(const std::string& path) { fs::create_directories(root() / path); }

void SyncScenario::remove_local(const std::string& path) { fs::remove_all(root() / path); }

void SyncScenario::set_local_mtime(const std::string& path, std::chrono::system_clock::time_point time) {
  set_times_ns(root() / path, std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::map<std::string, std::string> SyncScenario::local_tree() const { return walk(root(), true); }

std::map<std::string, std::string> SyncScenario::trash() const {
  std::map<std::string, std::string> out;
  const fs::path trash = root() / sync::kStateFolderName / "trash";
  for (const auto& [rel, content] : walk(trash, false)) {
    // Drops the first folder level: "1/docs/a.txt" is reported as "docs/a.txt". If two such
    // folders hold the same path, the one later in sort order wins.
    const auto slash = rel.find('/');
    if (slash == std::string::npos || content == "/") continue;
    out[rel.substr(slash + 1)] = content;
  }
  return out;
}

std::multiset<std::string> SyncScenario::local_contents() const {
  std::multiset<std::string> out;
  for (const auto& [rel, content] : walk(root(), false)) {
    // Folders and links are told apart by their text in the walk, so a test file must not contain
    // exactly "/" or begin with "-> ".
    if (content == "/" || content.starts_with("-> ")) continue;
    if (rel.starts_with(std::string(sync::kStateFolderName) + "/tmp/")) continue;
    out.insert(content);
  }
  return out;
}

::testing::AssertionResult SyncScenario::nothing_outside() const {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
  names.erase("pair");  // a test may have removed the pair's folder
  if (names != std::set<std::string>{"outside"}) return ::testing::AssertionFailure() << "extra items beside the pair";
  const auto there = walk(outside(), false);
  // Comparing the whole map catches a changed, an added and a missing item alike.
  if (there != std::map<std::string, std::string>{{"keep.txt", "outside"}})
    return ::testing::AssertionFailure() << "the folder outside the pair changed";
  return ::testing::AssertionSuccess();
}

Result<sync::PassOutcome, sync::SyncError> SyncScenario::pass() {
  // Files on disk get their times from the system clock, so the manual clock is brought up to it
  // before the pass, plus the offset the test chose.
  clock.set_wall(std::chrono::system_clock::now() + clock_ahead);
  sync::PassServices services{drive, *fs, clock, up, down, pacer, {}, {}};
  return sync::run_sync_pass(services, inputs, state);
}

sync::PairPassResult SyncScenario::pass_with_state_file(const std::filesystem::path& state_file) {
  clock.set_wall(std::chrono::system_clock::now() + clock_ahead);
  sync::PassServices services{drive, *fs, clock, up, down, pacer, {}, {}};
  services.state_write_check = state_write_check;
  // The record is read from the given file here; the scenario's in-memory state is not handed
  // over.
  return sync::run_pair_pass(state_file, services, inputs);
}

sync::PassOutcome SyncScenario::clean_pass() {
  auto result = pass();
  // EXPECT is needed because ASSERT cannot be used in a function that returns a value. After a
  // failed pass the caller gets a default outcome and carries on.
  EXPECT_TRUE(result.ok()) << describe(result);
  if (!result) return {};
  EXPECT_TRUE(result->errors.empty()) << describe(result);
  return result.value();
}

std::string describe(const Result<sync::PassOutcome, sync::SyncError>& result) {
  if (!result) return "failed: " + sync::sync_error_text(result.error());
  const auto& o = result.value();
  std::string text = "up " + std::to_string(o.uploaded) + " down " + std::to_string(o.downloaded) + " ldel " +
                     std::to_string(o.local_deletes) + " rdel " + std::to_string(o.remote_deletes) + " moved " +
                     std::to_string(o.moved) + " pending " + std::to_string(o.pending) +
                     (o.waiting ? " waiting" : "") + (o.read_only ? " read-only" : "");
  for (const auto& c : o.conflicts) text += "\n  conflict: " + c;
  for (const auto& e : o.errors) text += "\n  error: " + e;
  return text;
}

}  // namespace varnisk::sync_testing
