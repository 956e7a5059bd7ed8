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

// Of several nodes on one path, the smallest id holds it, whatever the order met.
void add_to_view(RemoteView& view, const std::string& path, RNode* node, bool valid) {
  if (view.empty() || std::prev(view.end())->first < path) {
    view.emplace_hint(view.end(), path, RemoteEntry{node, valid, false});
    return;
  }
  auto [at, inserted] = view.try_emplace(path, RemoteEntry{node, valid, false});
  if (!inserted && node->id < at->second.node->id) at->second = RemoteEntry{node, valid, at->second.holds_hidden};
}

}  // namespace

RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore) {
  RemoteViewBuild out;
  std::vector<const RNode*> met;
  std::unordered_map<std::string_view, std::vector<RNode*>> children;
  children.reserve(tree.size() / 8);
  met.reserve(tree.size());
  for (auto& [id, node] : tree)
    if (node.parent_id && id != root_id) children[*node.parent_id].push_back(&node);

  // Every node has one parent, so a walk down from the root meets each node at most once,
  // and nodes in a cycle of parents are never met. Each folder's children are taken in path
  // order, so the view mostly grows at its end and an insertion needs no search.
  struct Pending {
    RNode* node;
    std::string path;
    bool valid_names;
    bool hidden;
    std::size_t level;
  };
  std::vector<Pending> stack;
  std::vector<Pending> listed_now;
  std::vector<std::string> hiding_folders;  // folders that directly hold a hidden item
  if (auto root = tree.find(root_id); root != tree.end()) stack.push_back({&root->second, std::string(), true, false, 0});
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    if (folder.level > 0 && !folder.hidden) add_to_view(out.view, folder.path, folder.node, folder.valid_names);
    if (folder.level >= kMaxRemoteLevels) continue;
    auto listed = children.find(folder.node->id);
    if (listed == children.end()) continue;
    listed_now.clear();
    for (RNode* child : listed->second) {
      met.push_back(child);
      std::string path = join_relative(folder.path, nfc(child->name));
      const bool valid = folder.valid_names && is_valid_windows_name(child->name);
      // Ignored names, and the state folder's name at the top, are left out as the scan
      // leaves them out; so is everything below them.
      const bool hidden = folder.hidden || (folder.path.empty() && child->name == kStateFolderName) ||
                          is_ignored_path(ignore, path, child->is_folder());
      if (hidden && !folder.hidden && (hiding_folders.empty() || hiding_folders.back() != folder.path))
        hiding_folders.push_back(folder.path);
      listed_now.push_back({child, std::move(path), valid, hidden, folder.level + 1});
    }
    std::sort(listed_now.begin(), listed_now.end(), [](const Pending& a, const Pending& b) { return a.path > b.path; });
    for (auto& child : listed_now) stack.push_back(std::move(child));
  }
  for (const auto& folder : hiding_folders) mark_holds_hidden(out.view, folder);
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
  return found->second.node->id.str();
}

}  // namespace varnisk::sync
