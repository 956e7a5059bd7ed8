#include "sync/loop/pair_folders.h"

#include <algorithm>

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

std::optional<std::string> overlapping_earlier_pair(const std::vector<state::SyncPair>& pairs,
                                                    const state::SyncPair& pair) {
  struct Running {
    fs::path folder;
    const state::SyncPair* pair;
  };
  std::vector<Running> running;
  for (const auto& other : pairs) {
    if (other.server != pair.server) continue;
    const fs::path folder = real_folder(other.local);
    const auto overlapped = std::find_if(running.begin(), running.end(),
                                         [&](const Running& r) { return folders_overlap(r.folder, folder); });
    if (other.id == pair.id) {
      if (overlapped == running.end()) return std::nullopt;
      return overlapped->pair->local;
    }
    if (overlapped == running.end()) running.push_back({folder, &other});
  }
  return std::nullopt;
}

}  // namespace varnisk::sync
