#include "sync/loop/pair_folders.h"

#include <algorithm>
#include <map>

#include "sync/engine/pair_folder_mark.h"
#include "sync/engine/rooted_fs.h"

namespace varnisk::sync {

namespace fs = std::filesystem;

bool folder_lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

fs::path real_folder(const fs::path& folder) {
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (error) return folder.lexically_normal();
  return real;
}

bool folders_overlap(const fs::path& a, const fs::path& b) { return folder_lies_under(a, b) || folder_lies_under(b, a); }

std::optional<std::string> folder_marked_by(const fs::path& folder) {
  RootedFs rooted(folder);
  if (!rooted.root_is_folder()) return std::nullopt;
  return pair_folder_mark(rooted);
}

namespace {

// The settings' pairs as this check sees them: each folder with links resolved, and its mark read
// only when a rule asks for it (a folder no other pair's folder meets is never opened for it).
class ClaimedFolders {
 public:
  explicit ClaimedFolders(const std::vector<state::SyncPair>& pairs) : pairs_(pairs) {
    for (const auto& pair : pairs) folders_.push_back({real_folder(pair.local), std::nullopt});
  }

  bool overlap(std::size_t i, std::size_t j) const { return folders_overlap(folders_[i].real, folders_[j].real); }

  // The pair that claims the folder of pair `i` by a mark: the one that folder's own mark names,
  // or one whose own overlapping folder holds its mark (it has synced there).
  std::optional<std::size_t> claimed_by_mark(std::size_t i) {
    for (std::size_t j = 0; j < pairs_.size(); ++j) {
      if (j == i || pairs_[j].id == pairs_[i].id) continue;
      if (mark(i) == pairs_[j].id || (overlap(i, j) && mark(j) == pairs_[j].id)) return j;
    }
    return std::nullopt;
  }

  // Pair `i` runs: no mark claims its folder, and no earlier running pair overlaps it.
  bool runs(std::size_t i) {
    if (auto known = runs_.find(i); known != runs_.end()) return known->second;
    bool free = !claimed_by_mark(i);
    for (std::size_t j = 0; free && j < i; ++j)
      if (overlap(i, j) && runs(j)) free = false;
    return runs_[i] = free;
  }

 private:
  const std::optional<std::string>& mark(std::size_t i) {
    Folder& folder = folders_[i];
    if (!folder.mark) folder.mark = folder_marked_by(folder.real);
    return *folder.mark;
  }

  struct Folder {
    fs::path real;
    std::optional<std::optional<std::string>> mark;  // read once asked for
  };
  const std::vector<state::SyncPair>& pairs_;
  std::vector<Folder> folders_;
  std::map<std::size_t, bool> runs_;
};

}  // namespace

std::optional<std::string> overlapping_earlier_pair(const std::vector<state::SyncPair>& pairs,
                                                    const state::SyncPair& pair) {
  const auto at = std::find_if(pairs.begin(), pairs.end(), [&](const state::SyncPair& p) { return p.id == pair.id; });
  if (at == pairs.end()) return std::nullopt;
  const std::size_t self = static_cast<std::size_t>(at - pairs.begin());
  ClaimedFolders folders(pairs);
  std::optional<std::size_t> claimant = folders.claimed_by_mark(self);
  for (std::size_t j = 0; !claimant && j < self; ++j)
    if (folders.overlap(self, j) && folders.runs(j)) claimant = j;
  if (!claimant) return std::nullopt;
  return pairs[*claimant].local;
}

}  // namespace varnisk::sync
