#include "sync/containers/compact_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace varnisk::sync {
namespace {

struct IntKeyOf {
  int operator()(const TreeNode<int>& node) const noexcept { return node.item; }
};
using IntTree = CompactTree<int, IntKeyOf>;
using Index = IntTree::Index;

// '+': insert with the right hint (the node that will follow), '*': insert with the first node
// as the hint (wrong unless the key goes first), '-': erase.
struct TreeStep {
  char op;
  int key;
};
struct TreeCase {
  std::string name;
  std::vector<TreeStep> steps;
};

std::vector<TreeStep> ascending(int from, int to, char op = '+') {
  std::vector<TreeStep> out;
  for (int key = from; key <= to; ++key) out.push_back({op, key});
  return out;
}
std::vector<TreeStep> descending(int from, int to, char op = '+') {
  std::vector<TreeStep> out;
  for (int key = from; key >= to; --key) out.push_back({op, key});
  return out;
}
std::vector<TreeStep> operator+(std::vector<TreeStep> a, const std::vector<TreeStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<TreeStep> seeded(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  std::vector<TreeStep> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({"+*-"[random() % 3], static_cast<int>(random() % 64)});
  return out;
}

const std::vector<TreeCase> kTreeCases = {
    {"appends in rising order", ascending(1, 40)},
    {"inserts in falling order", descending(40, 1)},
    {"wrong hints fall back to a search", ascending(1, 20, '*') + descending(40, 21, '*')},
    {"zig-zag from the middle", {{'+', 50}, {'+', 25}, {'+', 75}, {'+', 12}, {'+', 87}, {'+', 37}, {'+', 62},
                                 {'+', 6}, {'+', 93}, {'+', 31}, {'+', 68}, {'+', 43}, {'+', 56}}},
    {"a key held already stays once", {{'+', 3}, {'+', 1}, {'+', 3}, {'*', 1}, {'*', 3}, {'+', 2}}},
    {"erases the root with two children", ascending(1, 7) + std::vector<TreeStep>{{'-', 4}, {'-', 2}, {'-', 6}}},
    {"erases leaves and the last", ascending(1, 15) + std::vector<TreeStep>{{'-', 15}, {'-', 1}, {'-', 14}, {'-', 8}}},
    {"erases everything then reuses the places", ascending(1, 20) + ascending(1, 20, '-') + descending(30, 11)},
    {"erases at both ends while adding in the middle",
     ascending(1, 30) + std::vector<TreeStep>{{'-', 1}, {'-', 30}, {'+', 100}, {'-', 2}, {'-', 29}, {'*', 0}}},
    {"a key the tree lacks erases nothing", {{'+', 1}, {'-', 2}, {'+', 2}}},
    {"grows past the first chunks", ascending(1, 600) + ascending(100, 500, '-') + descending(450, 150)},
    {"seeded 1", seeded(1, 400)},
    {"seeded 2", seeded(2, 400)},
    {"seeded 3", seeded(3, 2000)},
};

// What the tree promised when an item went in: its node's index and the item's address.
struct Placed {
  Index at;
  const int* item;
};

// The tree against the model: shape, size, order both ways, lookups, and every item at the
// index and address it got when it went in.
void expect_matches(const IntTree& tree, const std::map<int, Placed>& model, const std::string& where) {
  ASSERT_TRUE(tree.holds_shape()) << where;
  ASSERT_EQ(tree.size(), model.size()) << where;
  ASSERT_EQ(tree.empty(), model.empty()) << where;
  Index at = tree.first();
  for (const auto& [key, placed] : model) {
    ASSERT_EQ(at, placed.at) << where << " key " << key;
    ASSERT_EQ(&tree.node(at).item, placed.item) << where << " key " << key;
    ASSERT_LT(at, tree.place_limit()) << where;
    ASSERT_EQ(tree.find(key), placed.at) << where;
    at = tree.next(at);
  }
  ASSERT_EQ(at, IntTree::kEnd) << where;
  ASSERT_EQ(tree.last(), model.empty() ? IntTree::kEnd : model.rbegin()->second.at) << where;
  Index back = IntTree::kEnd;
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    back = tree.prev(back);
    ASSERT_EQ(back, it->second.at) << where;
  }
  for (int key = -1; key <= 601; ++key) {
    const auto above = model.lower_bound(key);
    ASSERT_EQ(tree.lower_bound(key), above == model.end() ? IntTree::kEnd : above->second.at) << where << " " << key;
    if (!model.contains(key)) {
      ASSERT_EQ(tree.find(key), IntTree::kEnd) << where << " " << key;
    }
  }
}

TEST(CompactTree, KeepsOrderLinksAndPlacesThroughInsertionsAndErasures) {
  for (const TreeCase& tree_case : kTreeCases) {
    SCOPED_TRACE(tree_case.name);
    IntTree tree;
    std::map<int, Placed> model;
    std::vector<Index> freed;  // places given back, the last first to be reused
    for (std::size_t step = 0; step < tree_case.steps.size(); ++step) {
      const auto [op, key] = tree_case.steps[step];
      const std::string where = "step " + std::to_string(step);
      const auto held = model.find(key);
      if (op == '-') {
        if (held == model.end()) continue;
        const auto after = std::next(held);
        const Index erased = held->second.at;
        ASSERT_EQ(tree.erase(erased), after == model.end() ? IntTree::kEnd : after->second.at) << where;
        freed.push_back(erased);
        model.erase(held);
      } else {
        const auto above = model.upper_bound(key);
        const Index hint = op == '+' ? (above == model.end() ? IntTree::kEnd : above->second.at) : tree.first();
        const auto [place, there] = tree.position_for(hint, key);
        ASSERT_EQ(there, held != model.end()) << where;
        if (there) {
          ASSERT_EQ(place, held->second.at) << where;
          continue;
        }
        const Index limit_before = tree.place_limit();
        const Index added = tree.emplace_before(place, key);
        EXPECT_EQ(tree.node(added).aux, 0u) << where;
        if (!freed.empty()) {
          ASSERT_EQ(added, freed.back()) << where << ": an erased place is reused first";
          ASSERT_EQ(tree.place_limit(), limit_before) << where;
          freed.pop_back();
        } else {
          ASSERT_EQ(added, limit_before == 0 ? 1u : limit_before) << where << ": places are handed out in turn";
        }
        model.emplace(key, Placed{added, &tree.node(added).item});
      }
      expect_matches(tree, model, where);
    }
  }
}

// Items live as long as they are in the tree: an erasure, a clear and the tree's end destroy each
// once; a move hands the nodes over in place and leaves the source empty.
TEST(CompactTree, OwnsItsItemsAndMovesThemWithoutMovingThem) {
  struct SharedKeyOf {
    int operator()(const TreeNode<std::shared_ptr<int>>& node) const noexcept { return *node.item; }
  };
  using SharedTree = CompactTree<std::shared_ptr<int>, SharedKeyOf>;
  std::vector<std::shared_ptr<int>> items;
  for (int key = 0; key < 50; ++key) items.push_back(std::make_shared<int>(key));
  const auto held_by_tree = [&] {
    int count = 0;
    for (const auto& item : items) count += static_cast<int>(item.use_count()) - 1;
    return count;
  };
  {
    SharedTree tree;
    for (const auto& item : items) tree.emplace_before(SharedTree::kEnd, item);
    EXPECT_EQ(held_by_tree(), 50);
    tree.erase(tree.find(10));
    EXPECT_EQ(held_by_tree(), 49);
    const Index seven = tree.find(7);
    const auto* seventh = &tree.node(seven).item;
    SharedTree moved(std::move(tree));
    EXPECT_TRUE(tree.empty());  // NOLINT: the moved-from tree is empty by promise
    EXPECT_EQ(tree.first(), SharedTree::kEnd);
    EXPECT_EQ(moved.size(), 49u);
    EXPECT_EQ(moved.find(7), seven);
    EXPECT_EQ(&moved.node(seven).item, seventh);
    EXPECT_TRUE(moved.holds_shape());
    EXPECT_EQ(held_by_tree(), 49);
    SharedTree assigned;
    assigned.emplace_before(SharedTree::kEnd, items[0]);
    assigned = std::move(moved);
    EXPECT_EQ(held_by_tree(), 49);  // the assigned tree's own item went
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(held_by_tree(), 0);
    for (const auto& item : items) assigned.emplace_before(SharedTree::kEnd, item);
    EXPECT_TRUE(assigned.holds_shape());
  }
  EXPECT_EQ(held_by_tree(), 0);
}

// A run links its items at its end into a valid red-black tree of every size (full levels, a
// part-filled last one, one node), which then takes insertions and erasures as any other does.
TEST(CompactTree, ARunLinksItsItemsIntoAShapedTreeOfAnySize) {
  for (int count = 0; count <= 70; ++count) {
    IntTree tree;
    {
      const IntTree::Run run(tree);
      for (int key = 0; key < count; ++key) ASSERT_NE(tree.append_in_run(key * 2, key * 2), IntTree::kEnd);
      EXPECT_EQ(tree.size(), static_cast<std::size_t>(count));
    }
    ASSERT_TRUE(tree.holds_shape()) << count;
    std::vector<int> keys;
    for (Index at = tree.first(); at != IntTree::kEnd; at = tree.next(at)) keys.push_back(tree.node(at).item);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(count));
    for (int key = 0; key < count; ++key) EXPECT_EQ(keys[static_cast<std::size_t>(key)], key * 2);
    for (int key = 1; key < 2 * count; key += 4) tree.emplace_before(tree.lower_bound(key), key);
    for (int key = 0; key < 2 * count; key += 6) tree.erase(tree.find(key));
    EXPECT_TRUE(tree.holds_shape()) << count;
  }
}

// A key out of order ends the run (linked as far as it went) and is not built; a tree that is
// not empty, or holds erased places, takes no run.
TEST(CompactTree, ARunEndsAtAKeyOutOfOrderAndNeedsAFreshTree) {
  IntTree tree;
  {
    const IntTree::Run run(tree);
    for (int key = 1; key <= 9; ++key) ASSERT_NE(tree.append_in_run(key, key), IntTree::kEnd);
    EXPECT_EQ(tree.append_in_run(9, 9), IntTree::kEnd);
    EXPECT_TRUE(tree.holds_shape());
    EXPECT_EQ(tree.append_in_run(10, 10), IntTree::kEnd);
  }
  EXPECT_EQ(tree.size(), 9u);
  EXPECT_TRUE(tree.holds_shape());
  {
    const IntTree::Run run(tree);
    EXPECT_EQ(tree.append_in_run(20, 20), IntTree::kEnd);
  }
  IntTree emptied;
  emptied.emplace_before(IntTree::kEnd, 1);
  emptied.erase(emptied.first());
  {
    const IntTree::Run run(emptied);
    EXPECT_EQ(emptied.append_in_run(2, 2), IntTree::kEnd);
  }
  EXPECT_TRUE(emptied.empty());
}

}  // namespace
}  // namespace varnisk::sync
