#include "sync/local_scan.h"

#include <algorithm>

#include "core/text.h"
#include "sync/sync_paths.h"
#include "sync/unicode_names.h"

namespace varnisk::sync {

std::string sync_state_path(std::string_view name) { return join_relative(kStateFolderName, name); }

namespace {

struct Listed {
  std::string key;  // NFC; empty for the root
  LocalEntry entry;
};

// Adds one listed item; a key already there is a collision and the later item replaces it.
// Items mostly arrive in key order, so most go in at the end without a search.
void add_to_tree(LocalTree& tree, Listed&& item, std::vector<std::string>& collided) {
  if (tree.empty() || std::prev(tree.end())->first < item.key) {
    tree.emplace_hint(tree.end(), std::move(item.key), std::move(item.entry));
    return;
  }
  auto [at, inserted] = tree.try_emplace(item.key, item.entry);
  if (!inserted) {
    collided.push_back(item.key);
    at->second = std::move(item.entry);
  }
}

}  // namespace

Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list) {
  LocalScan scan;
  // Folders are listed depth first, each folder's items in key order, so the tree grows at
  // its end; an item is added when it is taken from the stack.
  std::vector<Listed> stack{{std::string(), LocalEntry{std::string(), 0, 0, true}}};
  std::vector<Listed> listed_now;
  std::vector<std::string> collided;
  while (!stack.empty()) {
    Listed folder = std::move(stack.back());
    stack.pop_back();
    const bool is_root = folder.key.empty();
    if (!is_root) {
      const bool is_dir = folder.entry.dir;
      if (is_dir) add_to_tree(scan.tree, Listed(folder), collided);
      else add_to_tree(scan.tree, std::move(folder), collided);
      if (scan.tree.size() > kMaxLocalEntries) return fail("too-many");
      if (!is_dir) continue;
    }
    auto entries = fs.list(folder.entry.path);
    if (!entries) return fail(entries.error().text);
    listed_now.clear();
    for (auto& entry : entries.value()) {
      const FsKind kind = entry.stat.kind;
      if (kind == FsKind::Link || kind == FsKind::Other) continue;
      if (!core::is_valid_utf8(entry.name)) continue;
      const bool is_dir = kind == FsKind::Folder;
      if (is_root && entry.name == kStateFolderName) continue;
      std::string path = join_relative(folder.entry.path, entry.name);
      if (is_ignored_path(list, path, is_dir)) continue;
      std::string key = join_relative(folder.key, nfc(entry.name));
      listed_now.push_back(Listed{std::move(key), LocalEntry{std::move(path), is_dir ? 0 : entry.stat.size, entry.stat.mtime, is_dir}});
    }
    // Of two items with one key the one listed later wins, as it would in listing order.
    std::stable_sort(listed_now.begin(), listed_now.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
    for (auto it = listed_now.rbegin(); it != listed_now.rend(); ++it) stack.push_back(std::move(*it));
  }
  std::sort(collided.begin(), collided.end());
  collided.erase(std::unique(collided.begin(), collided.end()), collided.end());
  scan.collisions = std::move(collided);
  return scan;
}

}  // namespace varnisk::sync
