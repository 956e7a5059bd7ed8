#include "sync/engine/remote_view.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

#include "sync/engine/local_scan.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {

namespace {

constexpr std::uint32_t kNoRun = UINT32_MAX;

// The children of each node of the tree as one run of places (a node's place is its
// iterator's `index()`), found with one hash lookup per node instead of a list per parent.
// Runs list children in the tree's order.
struct TreeIndex {
  RemoteTree* tree = nullptr;
  std::vector<std::uint32_t> run_of;      // per place: the node's run of children, or kNoRun
  std::vector<std::uint32_t> run_starts;  // per run: where it starts in `children`; one more at the end
  std::vector<std::uint32_t> children;
  std::uint32_t root = kNoRun;       // the root's place, if the tree holds it

  RNode& node(std::uint32_t at) const { return tree->node_at(at); }

  std::span<const std::uint32_t> children_of(std::uint32_t at) const {
    const std::uint32_t run = run_of[at];
    if (run == kNoRun) return {};
    return std::span<const std::uint32_t>(children).subspan(run_starts[run], run_starts[run + 1] - run_starts[run]);
  }
};

TreeIndex index_tree(RemoteTree& tree, const NodeId& root_id) {
  TreeIndex index;
  index.tree = &tree;
  std::vector<std::uint32_t> parent_run(tree.place_limit(), kNoRun);
  std::vector<std::uint32_t> in_order;  // the places in the tree's order
  in_order.reserve(tree.size());
  ByHeldNodeId<std::uint32_t> runs;  // by parent id
  runs.reserve(tree.size() / 8 + 16);
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    const auto& [id, node] = *it;
    in_order.push_back(static_cast<std::uint32_t>(it.index()));
    if (id == root_id) index.root = it.index();
    else if (node.parent_id)
      parent_run[it.index()] =
          runs.try_emplace(std::cref(*node.parent_id), static_cast<std::uint32_t>(runs.size())).first->second;
  }
  // Far fewer parents than nodes: each parent is looked up in the tree.
  index.run_of.assign(parent_run.size(), kNoRun);
  for (const auto& [parent_id, run] : runs)
    if (auto parent = tree.find(parent_id.get()); parent != tree.end()) index.run_of[parent.index()] = run;
  index.run_starts.assign(runs.size() + 1, 0);
  for (const std::uint32_t run : parent_run)
    if (run != kNoRun) ++index.run_starts[run + 1];
  for (std::size_t run = 1; run < index.run_starts.size(); ++run) index.run_starts[run] += index.run_starts[run - 1];
  index.children.resize(index.run_starts.back());
  std::vector<std::uint32_t> filled(index.run_starts.begin(), index.run_starts.end() - 1);
  for (const std::uint32_t at : in_order)
    if (const std::uint32_t run = parent_run[at]; run != kNoRun) index.children[filled[run]++] = at;
  return index;
}

// `folder` and every folder above it hold something hidden.
void mark_holds_hidden(RemoteView& view, std::string_view folder) {
  for (; !folder.empty(); folder = path_parent(folder)) {
    auto entry = view.find(folder);
    if (entry == view.end() || entry->second.holds_hidden()) return;
    entry->second.set_holds_hidden(true);
  }
}

// Of several nodes on one path, the smallest id holds it, whatever the order met. Paths
// mostly come in key order, so the entry goes at the end without a search.
void add_to_view(RemoteView& view, PathTable::Row row, RNode* node, bool valid) {
  auto [at, inserted] = view.try_emplace_row(row, RemoteEntry{node, valid, false});
  if (!inserted && node->id < at->second.node()->id)
    at->second = RemoteEntry{node, valid, at->second.holds_hidden()};
}

// One node waiting to be visited: its path is its parent's (the first `parent_length`
// bytes of the walk's path) and its name.
struct WaitingNode {
  std::uint32_t at;
  std::uint32_t parent_length;
  PathTable::Row parent_row;  // the row of the parent's path; kTop when that path is empty
  std::string_view name;  // NFC
  std::size_t level;
  bool valid_names;
  bool hidden;
};

// Walks down from the root and fills the view; every node met is marked in `met`.
class ViewWalk {
 public:
  ViewWalk(const TreeIndex& index, const IgnoreList& ignore, RemoteView& view)
      : index_(index), ignore_(ignore), view_(view), met_(index.run_of.size(), false) {}

  void run() {
    if (index_.root == kNoRun) return;
    visit(WaitingNode{index_.root, 0, PathTable::kTop, {}, 0, true, false});
    while (!stack_.empty()) {
      const WaitingNode next = stack_.back();
      stack_.pop_back();
      visit(next);
    }
  }
  bool met(std::uint32_t at) const { return met_[at]; }
  const std::vector<std::string>& hiding_folders() const { return hiding_folders_; }

 private:
  void visit(const WaitingNode& item) {
    path_.resize(item.parent_length);
    if (item.parent_length > 0) path_.push_back('/');
    path_.append(item.name);
    RNode& node = index_.node(item.at);
    // A hidden node's path (and its children's) goes in no view, so it takes no row.
    const PathTable::Row row = item.level == 0 || item.hidden
                                         ? PathTable::kTop
                                         : view_.table().child(item.parent_row, item.name);
    if (item.level > 0 && !item.hidden) add_to_view(view_, row, &node, item.valid_names);
    if (item.level >= kMaxRemoteLevels) return;
    list_children(item, row);
  }

  // Each folder's children go on the stack in reverse path order, so they come off it in
  // path order and the view mostly grows at its end.
  void list_children(const WaitingNode& folder, PathTable::Row folder_row) {
    const auto children = index_.children_of(folder.at);
    if (children.empty()) return;
    const auto folder_length = static_cast<std::uint32_t>(path_.size());
    const std::size_t first = stack_.size();
    for (const std::uint32_t at : children) {
      met_[at] = true;
      const RNode& child = index_.node(at);
      const std::string_view name = nfc_name(child.name);
      const bool valid = folder.valid_names && is_valid_windows_name(child.name);
      const bool hidden = folder.hidden || is_hidden(name, child, folder_length);
      path_.resize(folder_length);
      if (hidden && !folder.hidden && (hiding_folders_.empty() || hiding_folders_.back() != path_))
        hiding_folders_.push_back(path_);
      // A child of a folder whose path is empty has its name as its path.
      const PathTable::Row parent_row = folder_length == 0 ? PathTable::kTop : folder_row;
      stack_.push_back(WaitingNode{at, folder_length, parent_row, name, folder.level + 1, valid, hidden});
    }
    std::sort(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end(),
              [](const WaitingNode& a, const WaitingNode& b) { return a.name > b.name; });
  }

  // Ignored names, and the state folder's name at the top, are left out as the scan leaves
  // them out; so is everything below them.
  bool is_hidden(std::string_view name, const RNode& child, std::uint32_t folder_length) {
    if (folder_length == 0 && child.name == kStateFolderName) return true;
    if (folder_length > 0) path_.push_back('/');
    path_.append(name);
    return is_ignored_path(ignore_, path_, child.is_folder());
  }

  std::string_view nfc_name(std::string_view name) {
    if (is_nfc(name)) return name;
    return converted_.emplace_back(nfc(name));
  }

  const TreeIndex& index_;
  const IgnoreList& ignore_;
  RemoteView& view_;
  std::vector<bool> met_;
  std::string path_;  // of the node being visited, or of the folder being listed
  std::vector<WaitingNode> stack_;
  std::deque<std::string> converted_;  // names whose NFC form differs; stable for the views above
  std::vector<std::string> hiding_folders_;  // folders that directly hold a hidden item
};

}  // namespace

RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore,
                                  const BaseEntries& base) {
  RemoteViewBuild out{RemoteView(base.path_table()), {}};  // a path the base holds is held once
  const TreeIndex index = index_tree(tree, root_id);
  ViewWalk walk(index, ignore, out.view);
  walk.run();
  for (const auto& folder : walk.hiding_folders()) mark_holds_hidden(out.view, folder);
  for (auto it = tree.begin(); it != tree.end(); ++it)
    if (it.index() != index.root && !walk.met(it.index())) out.unresolved.insert(it->first);
  return out;
}

RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore) {
  return build_remote_view(tree, root_id, ignore, BaseEntries());
}

void RemoteSide::build(const std::string& root_id, const IgnoreList& ignore, const BaseEntries& base) {
  RemoteViewBuild built = build_remote_view(tree_, root_id, ignore, base);
  RemoteView::operator=(std::move(built.view));
  unresolved_ = std::move(built.unresolved);
}

RNode& RemoteSide::place(std::string_view key, RNode node) {
  RNode& placed = tree_.insert_or_assign(std::move(node)).first->second;
  insert_or_assign(key, RemoteEntry{&placed, is_valid_windows_path(key), false});
  return placed;
}

std::string remote_parent_id(const RemoteView& view, std::string_view path, const std::string& root_id) {
  const std::string_view parent = path_parent(path);
  if (parent.empty()) return root_id;
  auto found = view.find(parent);
  if (found == view.end() || !found->second.node()->is_folder()) return {};
  return found->second.node()->id.str();
}

}  // namespace varnisk::sync
