// Randomised passes: between passes (and sometimes during one) the local side and the drive
// change at random (on drives with and without a feed position, on file systems with and
// without exclusive renames and hard links), server and file-system faults strike, and after
// every pass no content that someone wrote and nobody deliberately replaced or deleted may be
// missing: it is in place, in a conflict copy, in the local trash or on the drive. Nothing may
// appear outside the pair's folder. After the faults stop, both sides must agree.
//
// Seeds: a fixed set in the normal run; VARNISK_SYNC_SEEDS="7,8,9" runs others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "sync/engine/ignore_list.h"
#include "sync/engine/sync_paths.h"
#include "sync/sync_scenario.h"

namespace varnisk::sync_testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 30;
const std::vector<std::string> kFolders = {"", "x", "y", "x/z", "link"};
const std::vector<std::string> kNames = {"a.txt", "b", "c d.txt", "E.md", "t.tmp", "\xC3\xA9.txt"};

class RandomRun {
 public:
  explicit RandomRun(std::uint64_t seed) : rng_(seed), seed_(seed) {
    fs::create_directory_symlink(s_.outside(), s_.root() / "link");
    // Some runs on a drive that gives no feed position, some on a file system that can neither
    // refuse to replace on a rename nor make hard links (exFAT).
    s_.drive.gives_feed_position = seed % 3 != 0;
    s_.fs->lacks_rename_noreplace = s_.fs->lacks_hard_links = seed % 4 == 0;
  }

  void run() {
    for (int step = 0; step < kSteps; ++step) {
      log_ << "step " << step << "\n";
      for (int i = pick(4); i > 0; --i) local_action();
      for (int i = pick(4); i > 0; --i) remote_action();
      if (chance(30)) server_fault();
      if (chance(15)) fs_fault();
      if (chance(25)) race_during_pass();
      const auto result = s_.pass();
      log_ << "  pass: " << describe(result) << "\n";
      s_.drive.before_request = nullptr;
      s_.fs->before = nullptr;
      check_nothing_lost("after step " + std::to_string(step));
      if (::testing::Test::HasFailure()) return;
    }
    settle();
  }

  std::string log() const { return log_.str(); }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  template <typename T>
  const T& one_of(const std::vector<T>& items) { return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))]; }

  std::string fresh_content() {
    const std::string content = "content " + std::to_string(seed_) + "-" + std::to_string(next_++);
    written_.insert(content);
    return content;
  }
  std::string random_path() {
    const std::string& folder = one_of(kFolders);
    return folder.empty() ? one_of(kNames) : folder + "/" + one_of(kNames);
  }
  bool local_is_file(const std::string& path) const {
    return fs::is_regular_file(fs::symlink_status(s_.root() / path));
  }
  // A local path with no link on the way (the link is the test's own trap, not a user folder).
  bool through_link(const std::string& path) const { return path == "link" || path.starts_with("link/"); }

  void supersede_local(const fs::path& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path))) return;
    if (fs::is_regular_file(path)) {
      superseded_.insert(testing::TempFolder::read(path));
      return;
    }
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink() && it->is_regular_file()) superseded_.insert(testing::TempFolder::read(it->path()));
  }

  void local_action() {
    const std::string path = random_path();
    if (through_link(path)) return;
    const fs::path full = s_.root() / path;
    switch (pick(5)) {
      case 0:
      case 1:  // write (create or replace)
        if (fs::exists(fs::symlink_status(full)) && !local_is_file(path)) return;
        if (!fs::is_directory(full.parent_path()) && fs::exists(fs::symlink_status(full.parent_path()))) return;
        if (local_is_file(path)) supersede_local(full);
        s_.write_local(path, fresh_content());
        log_ << "  local write " << path << " = " << next_ - 1 << "\n";
        break;
      case 2: {  // delete a file or a folder
        const std::string target = chance(70) ? path : std::string(fs::path(path).parent_path());
        if (target.empty() || through_link(target) || !fs::exists(fs::symlink_status(s_.root() / target))) return;
        supersede_local(s_.root() / target);
        s_.remove_local(target);
        log_ << "  local delete " << target << "\n";
        break;
      }
      case 3: {  // rename or move
        const std::string to = random_path();
        if (through_link(to) || !local_is_file(path) || fs::exists(fs::symlink_status(s_.root() / to))) return;
        if (fs::exists(fs::symlink_status((s_.root() / to).parent_path())) && !fs::is_directory((s_.root() / to).parent_path()))
          return;
        fs::create_directories((s_.root() / to).parent_path());
        fs::rename(full, s_.root() / to);
        log_ << "  local move " << path << " -> " << to << "\n";
        break;
      }
      default:
        if (!fs::exists(fs::symlink_status(full))) {
          if (fs::exists(fs::symlink_status(full.parent_path())) && !fs::is_directory(full.parent_path())) return;
          s_.make_local_folder(path);
          log_ << "  local folder " << path << "\n";
        }
    }
  }

  void supersede_remote(const std::string& path) {
    for (const auto& [p, content] : s_.drive.tree())
      if (content != "/" && sync::path_is_same_or_under(p, path)) superseded_.insert(content);
  }

  void remote_action() {
    FakeDrive& d = s_.drive;
    std::string path = random_path();
    if (chance(5)) path = "bad:name.txt";
    switch (pick(4)) {
      case 0:
      case 1: {  // write (create or replace)
        const auto parent = sync::path_parent(path);
        if (!parent.empty()) {
          const auto tree = d.tree();
          // Never a folder where a file is, nor a second node of one name.
          for (std::string_view p = parent; !p.empty(); p = sync::path_parent(p))
            if (auto at = tree.find(std::string(p)); at != tree.end() && at->second != "/") return;
        }
        if (auto id = d.id_at(path)) {
          if (d.node(*id).folder()) return;
          superseded_.insert(d.node(*id).content);
        }
        d.put_path(path, fresh_content());
        log_ << "  remote write " << path << " = " << next_ - 1 << "\n";
        break;
      }
      case 2: {  // trash a file or a folder
        std::string target = chance(70) ? path : std::string(sync::path_parent(path));
        auto id = target.empty() ? std::nullopt : d.id_at(target);
        if (!id) return;
        supersede_remote(target);
        d.trash(*id);
        log_ << "  remote trash " << target << "\n";
        break;
      }
      default: {  // rename or move
        auto id = d.id_at(path);
        const std::string to = random_path();
        if (!id || d.id_at(to) || sync::path_is_same_or_under(to, path)) return;
        const auto parent = sync::path_parent(to);
        std::optional<std::string> parent_id = parent.empty() ? d.root_id() : d.id_at(std::string(parent));
        if (!parent_id || !d.node(*parent_id).folder()) return;
        d.move(*id, *parent_id);
        d.rename(*id, std::string(sync::path_file_name(to)));
        log_ << "  remote move " << path << " -> " << to << "\n";
      }
    }
  }

  void server_fault() {
    static const std::vector<std::string> methods = {"GET", "PUT", "POST", "PATCH", "DELETE", "HEAD"};
    Fault fault;
    fault.method = one_of(methods);
    fault.times = 1 + pick(2);
    switch (pick(5)) {
      case 0: fault.kind = Fault::Kind::Refuse; break;
      case 1: fault.kind = Fault::Kind::LoseAnswer; break;
      case 2:
        fault.kind = Fault::Kind::Status;
        fault.status = one_of(std::vector<int>{500, 503, 429, 409, 404, 403, 422});
        fault.body = "scripted";
        break;
      case 3:
        fault.kind = Fault::Kind::CutBody;
        fault.method = "GET";
        fault.path_prefix = "/api/v1/drive/nodes/";
        fault.bytes = static_cast<std::size_t>(pick(10));
        break;
      default:
        fault.kind = Fault::Kind::Status;
        fault.status = 401;
    }
    log_ << "  fault " << fault.method << " kind " << static_cast<int>(fault.kind) << " " << fault.status << "\n";
    s_.drive.add_fault(fault);
  }

  void fs_fault() {
    static const std::vector<std::string> ops = {"rename", "make_folders", "open_read", "open_write", "stat", "list"};
    FaultyFs::Rule rule;
    rule.op = one_of(ops);
    rule.code = one_of(std::vector<int>{EIO, ENOSPC, EACCES});
    rule.times = 1 + pick(2);
    log_ << "  fs fault " << rule.op << "\n";
    s_.fs->rules.push_back(rule);
  }

  // One local change made while the pass runs, right before one of its requests.
  void race_during_pass() {
    const int at = 1 + pick(6);
    s_.drive.before_request = [this, at, count = 0](const net::HttpRequest&) mutable {
      if (++count != at) return;
      log_ << "  (during the pass)\n";
      local_action();
    };
  }

  void check_nothing_lost(const std::string& when) {
    EXPECT_TRUE(s_.nothing_outside()) << when;
    std::multiset<std::string> present = s_.local_contents();
    for (const auto& c : s_.drive.contents()) present.insert(c);
    for (const auto& content : written_) {
      if (superseded_.contains(content) || present.contains(content)) continue;
      ADD_FAILURE() << when << ": lost \"" << content << "\"";
    }
  }

  // Without faults the two sides come to agree (ignored, link and unusable names aside).
  void settle() {
    s_.drive.clear_faults();
    s_.fs->rules.clear();
    for (int i = 0; i < 6; ++i) {
      auto result = s_.pass();
      log_ << "  settle: " << describe(result) << "\n";
      ASSERT_TRUE(result.ok()) << describe(result);
      const auto& o = result.value();
      if (o.uploaded + o.downloaded + o.local_deletes + o.remote_deletes + o.moved + o.pending == 0 &&
          o.conflicts.empty())
        break;
    }
    check_nothing_lost("after settling");
    const auto drive = syncable(s_.drive.tree());
    EXPECT_EQ(without_folders_kept_for_unsynced_items(s_.local_tree(), drive), drive);
  }

  // The local side as the drive should have it: a folder the drive lacks that holds only what
  // the pair never syncs (every folder at the end of it holds such an item, and no file is in
  // it) stays here only, with everything in it.
  std::map<std::string, std::string> without_folders_kept_for_unsynced_items(
      const std::map<std::string, std::string>& raw, const std::map<std::string, std::string>& drive) const {
    std::map<std::string, std::string> local = syncable(raw);
    const auto below = [](const std::map<std::string, std::string>& tree, const std::string& folder) {
      std::vector<std::pair<std::string, std::string>> out;
      for (auto it = tree.lower_bound(folder + "/"); it != tree.end() && it->first.starts_with(folder + "/"); ++it)
        out.push_back(*it);
      return out;
    };
    const auto kept_here = [&](const std::string& folder) {
      if (drive.contains(folder)) return false;
      for (const auto& [path, content] : below(local, folder)) {
        if (content != "/") return false;
        if (below(local, path).empty() && below(raw, path).empty()) return false;  // an empty folder goes up
      }
      return below(local, folder).size() < below(raw, folder).size();
    };
    std::vector<std::string> kept;
    for (const auto& [path, content] : local)
      if (content == "/" && kept_here(path)) kept.push_back(path);
    std::erase_if(local, [&](const auto& item) {
      return std::any_of(kept.begin(), kept.end(),
                         [&](const std::string& folder) { return sync::path_is_same_or_under(item.first, folder); });
    });
    return local;
  }

  std::map<std::string, std::string> syncable(const std::map<std::string, std::string>& tree) const {
    const sync::IgnoreList ignore = sync::compile_ignore_list({}, {});
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : tree) {
      if (through_link(path) || !sync::is_valid_windows_path(path)) continue;
      bool ignored = false;
      for (std::string_view p = path; !p.empty() && !ignored; p = sync::path_parent(p))
        ignored = sync::is_ignored_path(ignore, p, p != path || content == "/");
      if (!ignored) out[path] = content;
    }
    return out;
  }

  std::mt19937_64 rng_;
  std::uint64_t seed_;
  std::uint64_t next_ = 0;
  SyncScenario s_;
  std::set<std::string> written_;
  std::set<std::string> superseded_;
  std::ostringstream log_;
};

std::vector<std::uint64_t> seeds() {
  std::vector<std::uint64_t> out;
  if (const char* env = std::getenv("VARNISK_SYNC_SEEDS")) {
    std::stringstream list(env);
    for (std::string item; std::getline(list, item, ',');)
      if (!item.empty()) out.push_back(std::stoull(item));
  }
  if (out.empty()) out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return out;
}

TEST(SyncRandom, NoContentIsLostAndNothingIsWrittenOutsideThePair) {
  for (const std::uint64_t seed : seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRun run(seed);
    run.run();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << " (rerun with VARNISK_SYNC_SEEDS=" << seed << "):\n" << run.log();
      return;
    }
  }
}

}  // namespace
}  // namespace varnisk::sync_testing
