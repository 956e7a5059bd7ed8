#include "sync/local_scan.h"

#include <algorithm>

#include "core/text.h"
#include "sync/sync_paths.h"
#include "sync/unicode_names.h"

namespace varnisk::sync {

std::string sync_state_path(std::string_view name) { return join_relative(kStateFolderName, name); }

Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list) {
  struct Pending {
    std::string path;  // on disk
    std::string key;   // NFC
  };
  LocalScan scan;
  std::vector<Pending> stack{{std::string(), std::string()}};
  std::vector<std::string> collided;
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    auto entries = fs.list(folder.path);
    if (!entries) return fail(entries.error().text);
    for (auto& entry : entries.value()) {
      const FsKind kind = entry.stat.kind;
      if (kind == FsKind::Link || kind == FsKind::Other) continue;
      if (!core::is_valid_utf8(entry.name)) continue;
      const bool is_dir = kind == FsKind::Folder;
      if (folder.path.empty() && entry.name == kStateFolderName) continue;
      std::string path = join_relative(folder.path, entry.name);
      if (is_ignored_path(list, path, is_dir)) continue;
      std::string key = join_relative(folder.key, nfc(entry.name));
      LocalEntry local{is_dir ? path : std::move(path), is_dir ? 0 : entry.stat.size, entry.stat.mtime, is_dir};
      auto [at, inserted] = scan.tree.try_emplace(key, std::move(local));
      if (!inserted) {
        collided.push_back(key);
        at->second = std::move(local);
      }
      if (scan.tree.size() > kMaxLocalEntries) return fail("too-many");
      if (is_dir) stack.push_back(Pending{std::move(path), std::move(key)});
    }
  }
  std::sort(collided.begin(), collided.end());
  collided.erase(std::unique(collided.begin(), collided.end()), collided.end());
  scan.collisions = std::move(collided);
  return scan;
}

}  // namespace varnisk::sync
