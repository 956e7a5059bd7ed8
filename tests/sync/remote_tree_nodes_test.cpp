/*
 * Puts a RemoteTree and a std::map through the same 4000 pseudo-random steps and compares return
 * values, names and sizes as it goes, so the map serves as the expected result. The fixed seed
 * makes each run repeat the same steps. A final walk compares order and content, and a copy is
 * then held against the tree.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "sync/store/sync_records.h"

namespace varnisk::sync {
namespace {

RNode node_named(const std::string& id, const std::string& name) {
  RNode node{};
  node.id = NodeId(id);
  node.name = ShortText(name);
  return node;
}

// Seeded random additions (with right, wrong and end hints), replacements, lookups and
// erasures, checked against a standard map by id; a node stays at its address while others
// come and go, and a copy holds the same nodes.
TEST(RemoteTreeNodes, KeepsIdOrderAndEachNodeInPlaceAsOthersComeAndGo) {
  std::mt19937 random(7);
  RemoteTree tree;
  std::map<std::string, std::string> model;  // id -> name
  // Set once, to the first node reached through operator[]; its id is never erased afterwards,
  // since the pointer would then dangle.
  const RNode* watched = nullptr;
  std::string watched_id;
  for (int step = 0; step < 4000; ++step) {
    const std::string id = "n" + std::to_string(random() % 300);
    const std::string name = "v" + std::to_string(step);
    switch (random() % 5) {
      case 0: {
        auto hint = tree.end();
        if (random() % 2) hint = tree.find(NodeId("n" + std::to_string(random() % 300)));
        auto at = tree.insert(hint, node_named(id, name));
        // A hinted insert of an id already present must keep the old name, as try_emplace does,
        // and return that entry.
        model.try_emplace(id, name);
        ASSERT_EQ(at->second.name, model.at(id));
        break;
      }
      case 1:
        ASSERT_EQ(tree.insert(node_named(id, name)).second, model.try_emplace(id, name).second);
        break;
      case 2:
        ASSERT_EQ(tree.insert_or_assign(node_named(id, name)).second, model.insert_or_assign(id, name).second);
        break;
      case 3:
        if (id == watched_id) break;
        ASSERT_EQ(tree.erase(NodeId(id)), model.erase(id));
        break;
      default: {
        RNode& held = tree[NodeId(id)];
        // Looking up an absent id creates a node with an empty name.
        model.try_emplace(id, "");
        ASSERT_EQ(held.name, model.at(id));
        if (!watched) {
          watched = &held;
          watched_id = id;
        }
        break;
      }
    }
    ASSERT_EQ(tree.size(), model.size());
    if (watched) {
      ASSERT_EQ(watched, &tree.find(NodeId(watched_id))->second) << step;
    }
  }
  auto at = tree.begin();
  // Ids sort as text, so "n10" comes before "n2".
  for (const auto& [id, name] : model) {
    ASSERT_EQ(at->first, NodeId(id));
    ASSERT_EQ(at->second.name, name);
    ++at;
  }
  EXPECT_TRUE(at == tree.end());
  const RemoteTree copy = tree;
  EXPECT_TRUE(copy == tree);
  EXPECT_EQ(copy.at(NodeId(watched_id)), tree.at(NodeId(watched_id)));
  EXPECT_THROW((void)copy.at(NodeId("none")), std::out_of_range);
}

}  // namespace
}  // namespace varnisk::sync
