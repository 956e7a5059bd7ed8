// The remote view against its definition, on seeded random trees: each node's path, name
// check and hiding follow from its own chain of parents up to the root, whatever order
// the nodes are stored or walked in. The trees mix names that sort around "/", names
// whose NFC form collides, ignored and hidden names, cycles, orphans and chains deeper
// than the view goes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sync/engine/local_scan.h"
#include "sync/engine/remote_view.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {
namespace {

// In byte order "-" and "." come just before "/" and "0" just after it, so "dir-2" and "dir.bak"
// sort between "dir" and "dir/x", and "dir0" after both. The last two entries of the middle line
// compose to one path.
const std::vector<std::string> kNames = {
    "a",        "a-b",       "a.b",   "a b",        "a/b",   "",         "A",          "dir",
    "dir-2",    "dir.bak",   "dir0",  "x.tmp",      "Thumbs.db", "CON", "e\xCC\x81",   "\xC3\xA9",
    "caf\xC3\xA9", "~$x",   ".Trash-1", ".varnisk-sync", "logs", "cache", "secret", "sub"};

struct Expected {
  std::string path;
  bool valid = true;
  bool hidden = false;
};

// The definition, node by node: the chain up to the root decides everything.
class Oracle {
 public:
  Oracle(const RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore)
      : tree_(tree), root_id_(root_id), ignore_(ignore) {}

  // Nothing when the node is not reached from the root within the view's depth.
  std::optional<Expected> expect(const NodeId& id) const {
    std::vector<const RNode*> chain;  // from the node up to a child of the root
    std::set<std::string> seen;
    // The walk gives up on a parent that is not in the tree, on a node met twice (a cycle) and on
    // a node without a parent that is not the root. Asking for the root itself leaves the chain
    // empty, which the check below also turns into nothing.
    for (std::string at(id.str()); at != root_id_;) {
      auto node = tree_.find(at);
      if (node == tree_.end() || !seen.insert(at).second || !node->second.parent_id) return std::nullopt;
      chain.push_back(&node->second);
      at = node->second.parent_id->str();
    }
    // A chain of exactly kMaxRemoteLevels nodes still resolves, one more does not. Without a root
    // node in the tree nothing resolves, not even a node whose parent id equals root_id.
    if (chain.empty() || chain.size() > kMaxRemoteLevels || !tree_.contains(root_id_)) return std::nullopt;
    Expected out;
    // Runs from the root down, so out.path holds the parent's path at each step. Both flags stick:
    // one bad name makes what lies beneath invalid, and one ignored folder hides its content even
    // where the deeper path matches no pattern. The path takes the NFC name, the name check the
    // stored one.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const RNode& node = **it;
      const bool top = out.path.empty();
      out.path = join_relative(out.path, nfc(node.name));
      out.valid = out.valid && is_valid_windows_name(node.name);
      out.hidden = out.hidden || (top && node.name == kStateFolderName) ||
                   is_ignored_path(ignore_, out.path, node.is_folder());
    }
    return out;
  }

  // The path of the node's folder when that folder is shown (or is the root).
  std::optional<std::string> shown_folder(const RNode& node) const {
    // Dereferences parent_id unchecked: call this only for a node that expect() has resolved,
    // since such a node has a parent.
    if (*node.parent_id == root_id_) return std::string();
    auto parent = expect(*node.parent_id);
    if (!parent || parent->hidden) return std::nullopt;
    return parent->path;
  }

 private:
  const RemoteTree& tree_;
  const std::string& root_id_;
  const IgnoreList& ignore_;
};

struct ViewRow {
  // Compared by address, so two rows are equal only when they point at the same element; both
  // views compared must come from one unchanged tree.
  const RNode* node;
  bool valid;
  bool holds_hidden;
  bool operator==(const ViewRow&) const = default;
};

std::map<std::string, ViewRow> expected_view(const RemoteTree& tree, const std::string& root_id,
                                              const IgnoreList& ignore, std::set<std::string>& unresolved) {
  const Oracle oracle(tree, root_id, ignore);
  std::map<std::string, ViewRow> view;
  // Gathered during the walk and marked after it: a hidden child may come before its folder has a
  // row, and replacing a row below sets holds_hidden back to false.
  std::vector<std::string> hiding;
  for (const auto& [id, node] : tree) {
    if (id == root_id) continue;
    auto expected = oracle.expect(id);
    if (!expected) {
      unresolved.insert(id.str());
      continue;
    }
    if (expected->hidden) {
      if (auto folder = oracle.shown_folder(node)) hiding.push_back(*folder);
      continue;
    }
    auto [at, added] = view.try_emplace(expected->path, ViewRow{&node, expected->valid, false});
    // Two nodes can claim one path; the smaller id keeps it, whatever order the tree is walked in.
    if (!added && node.id < at->second.node->id) at->second = ViewRow{&node, expected->valid, false};
  }
  for (std::string_view folder : hiding)
    for (; !folder.empty(); folder = path_parent(folder)) {
      // The mark climbs towards the top and stops at the first path without a row. A top-level
      // folder named "a/b" can cause this: its textual parent "a" need not be a node.
      auto at = view.find(std::string(folder));
      if (at == view.end()) break;
      at->second.holds_hidden = true;
    }
  return view;
}

class TreeMaker {
 public:
  explicit TreeMaker(std::uint32_t seed) : rng_(seed) {}

  RemoteTree make(const std::string& root_id, bool with_root) {
    RemoteTree tree;
    std::vector<std::string> folders = {root_id};
    if (with_root) tree[root_id] = RNode{root_id, std::nullopt, "folder", "Root", "", std::nullopt, "manager", 0};
    const int count = 40 + pick(200);
    for (int i = 0; i < count; ++i) {
      const std::string id = next_id();
      const bool folder = pick(3) == 0;
      std::optional<std::string> parent = folders[pick(folders.size())];
      // Three draws in forty break the link to the root: no parent, a parent not in the tree, or
      // the node itself. A folder broken this way still joins the list, so later nodes may hang
      // below it and stay unresolved too.
      switch (pick(40)) {
        case 0: parent = std::nullopt; break;
        case 1: parent = "missing-" + std::to_string(i); break;
        case 2: parent = id; break;
        default: break;
      }
      tree[id] = RNode{id, parent, folder ? "folder" : "file", kNames[pick(kNames.size())], "", std::nullopt, "", 0};
      if (folder) folders.push_back(id);
    }
    if (pick(3) == 0) add_cycle(tree);
    // Even hung straight from the root, the chain's last three folders lie past the limit; from a
    // deeper folder, more of them do.
    if (pick(3) == 0) add_chain(tree, folders[pick(folders.size())], kMaxRemoteLevels + 3);
    return tree;
  }

 private:
  // n must be at least 1, as n - 1 would wrap at 0. The folders list starts with the root id, so
  // its size qualifies.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // Ids of varied length, so their byte order differs from the order they were made in.
  std::string next_id() { return std::string(1, static_cast<char>('a' + pick(6))) + std::to_string(next_++ * 7 % 1000); }

  void add_cycle(RemoteTree& tree) {
    const std::string a = next_id(), b = next_id();
    tree[a] = RNode{a, b, "folder", "loop", "", std::nullopt, "", 0};
    tree[b] = RNode{b, a, "folder", "loop", "", std::nullopt, "", 0};
  }
  void add_chain(RemoteTree& tree, std::string parent, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      const std::string id = next_id();
      tree[id] = RNode{id, parent, "folder", i % 2 ? "d" : "d-" + std::to_string(i), "", std::nullopt, "", 0};
      parent = id;
    }
  }

  std::mt19937 rng_;
  // 7 and 1000 share no factor, so the number in an id (7, 14, 21 and so on) repeats only after
  // 1000 ids. The letter runs from a to f, so no id equals the tests' root "r0".
  std::uint32_t next_ = 1;
};

TEST(RemoteView, EveryNodeGetsThePathItsParentsGiveIt) {
  const std::vector<std::string> pair_lines = {"logs/**", "**/cache", "sub/secret", "dir0/"};
  const IgnoreList ignore = compile_ignore_list({}, pair_lines);
  const std::string root_id = "r0";
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TreeMaker maker(seed);
    // Each thirteenth seed builds a tree without its root node; the view must then be empty and
    // the nodes all unresolved.
    RemoteTree tree = maker.make(root_id, seed % 13 != 0);
    std::set<std::string> unresolved;
    const auto expected = expected_view(tree, root_id, ignore, unresolved);

    const RemoteViewBuild built = build_remote_view(tree, root_id, ignore);
    std::map<std::string, ViewRow> got;
    for (const auto& [path, entry] : built.view) got.emplace(std::string(path), ViewRow{entry.node(), entry.valid_names(), entry.holds_hidden()});
    EXPECT_EQ(got, expected);
    std::set<std::string> got_unresolved;
    for (const NodeId& id : built.unresolved) got_unresolved.insert(id.str());
    EXPECT_EQ(got_unresolved, unresolved);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(RemoteView, PathsTheBaseHoldsShareItsKeysAndTheViewStaysTheSame) {
  const std::vector<std::string> pair_lines = {"**/cache"};
  const IgnoreList ignore = compile_ignore_list({}, pair_lines);
  const std::string root_id = "r0";
  const auto rows = [](const RemoteView& view) {
    std::map<std::string, ViewRow> out;
    for (const auto& [path, entry] : view) out.emplace(std::string(path), ViewRow{entry.node(), entry.valid_names(), entry.holds_hidden()});
    return out;
  };
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RemoteTree tree = TreeMaker(seed).make(root_id, true);
    const RemoteViewBuild alone = build_remote_view(tree, root_id, ignore);
    BaseEntries base;
    bool take = true;
    for (const auto& [path, entry] : alone.view) {
      // Every other path of the view goes into the base, on even seeds with "-" appended. No
      // generated name ends in "-", so those keys are near misses that match no path.
      if (take) base[std::string(path) + (seed % 2 ? "" : "-")] = Base{entry.node()->id, false, "", 0, 0};
      take = !take;
    }
    const RemoteViewBuild shared = build_remote_view(tree, root_id, ignore, base);
    EXPECT_EQ(rows(shared.view), rows(alone.view));
    EXPECT_EQ(shared.unresolved, alone.unresolved);
  }
  RemoteTree tree;
  tree["r0"] = RNode{"r0", std::nullopt, "folder", "Root", "", std::nullopt, "", 0};
  tree["f1"] = RNode{"f1", "r0", "folder", "a", "", std::nullopt, "", 0};
  tree["f2"] = RNode{"f2", "f1", "file", "b", "", std::nullopt, "", 0};
  tree["f3"] = RNode{"f3", "r0", "file", "c", "", std::nullopt, "", 0};
  BaseEntries base;
  for (const char* path : {"a", "a/b", "c"}) base[path] = Base{};
  const RemoteViewBuild built = build_remote_view(tree, "r0", compile_ignore_list({}, {}), base);
  ASSERT_EQ(built.view.size(), 3u);
  const std::size_t rows_before = base.table().size();
  // With the three paths in the base, each key of the view must sit in the same table row as the
  // base's own key, not merely hold equal text.
  for (auto at = built.view.begin(); at != built.view.end(); ++at)
    EXPECT_EQ(built.view.key_row(at), base.key_row(base.find(at->first))) << at->first;
  EXPECT_EQ(base.table().size(), rows_before);
}

TEST(RemoteView, InsertedKeysOutliveTheTextTheyCameFrom) {
  RNode node{"n1", "r0", "file", "a", "", std::nullopt, "", 0};
  RemoteView view;
  // Each key is a temporary string that is gone once the call returns, so the lookups after the
  // loop work only if the view keeps its own text.
  for (int i = 0; i < 5000; ++i) view.insert_or_assign("folder/" + std::to_string(i) + std::string(40, 'x'), RemoteEntry{&node});
  EXPECT_FALSE(view.insert_or_assign("folder/7" + std::string(40, 'x'), RemoteEntry{&node, false}).second);
  view.erase(view.find("folder/8" + std::string(40, 'x')));
  RemoteView moved = std::move(view);
  ASSERT_EQ(moved.size(), 4999u);
  EXPECT_FALSE(moved.find("folder/7" + std::string(40, 'x'))->second.valid_names());
  EXPECT_FALSE(moved.contains("folder/8" + std::string(40, 'x')));
  EXPECT_EQ(moved.begin()->first, "folder/0" + std::string(40, 'x'));
}

}  // namespace
}  // namespace varnisk::sync
