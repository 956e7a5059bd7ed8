#include "sync/remote_view.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sync/local_scan.h"
#include "sync/sync_paths.h"
#include "sync/unicode_names.h"

namespace varnisk::sync {

namespace {

// `folder` and every folder above it hold something hidden.
void mark_holds_hidden(RemoteView& view, std::string_view folder) {
  for (; !folder.empty(); folder = path_parent(folder)) {
    auto entry = view.find(folder);
    if (entry == view.end() || entry->second.holds_hidden) return;
    entry->second.holds_hidden = true;
  }
}

}  // namespace

RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore) {
  RemoteViewBuild out;
  std::unordered_map<std::string_view, std::vector<RNode*>> children;
  for (auto& [id, node] : tree)
    if (node.parent_id && id != root_id) children[*node.parent_id].push_back(&node);

  // Every node has one parent, so a walk down from the root meets each node at most once,
  // and nodes in a cycle of parents are never met.
  struct Pending {
    const RNode* node;
    std::string path;
    bool valid_names;
    bool hidden;
    std::size_t level;
  };
  std::vector<const RNode*> met;
  std::vector<Pending> stack;
  if (auto root = tree.find(root_id); root != tree.end()) stack.push_back({&root->second, std::string(), true, false, 0});
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    if (folder.level >= kMaxRemoteLevels) continue;
    auto listed = children.find(folder.node->id);
    if (listed == children.end()) continue;
    for (RNode* child : listed->second) {
      met.push_back(child);
      std::string path = join_relative(folder.path, nfc(child->name));
      const bool valid = folder.valid_names && is_valid_windows_name(child->name);
      // Ignored names, and the state folder's name at the top, are left out as the scan
      // leaves them out; so is everything below them.
      const bool hidden = folder.hidden || (folder.path.empty() && child->name == kStateFolderName) ||
                          is_ignored_path(ignore, path, child->is_folder());
      if (!hidden) {
        // Of several nodes on one path, the smallest id holds it, whatever the order met.
        auto [at, inserted] = out.view.try_emplace(path, RemoteEntry{child, valid, false});
        if (!inserted && child->id < at->second.node->id) at->second = RemoteEntry{child, valid, at->second.holds_hidden};
      } else if (!folder.hidden) {
        mark_holds_hidden(out.view, folder.path);
      }
      stack.push_back({child, std::move(path), valid, hidden, folder.level + 1});
    }
  }
  std::sort(met.begin(), met.end());
  for (auto& [id, node] : tree)
    if (id != root_id && !std::binary_search(met.begin(), met.end(), &node)) out.unresolved.insert(id);
  return out;
}

std::string remote_parent_id(const RemoteView& view, std::string_view path, const std::string& root_id) {
  const std::string_view parent = path_parent(path);
  if (parent.empty()) return root_id;
  auto found = view.find(parent);
  if (found == view.end() || !found->second.node->is_folder()) return {};
  return found->second.node->id;
}

}  // namespace varnisk::sync
