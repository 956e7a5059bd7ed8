#include "sync/containers/arena_map.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace varnisk::sync {
namespace {

using Model = std::map<std::string, std::string, std::less<>>;

void expect_same(const ArenaMap<std::string>& map, const Model& model, int step) {
  ASSERT_TRUE(map.holds_shape()) << step;
  ASSERT_EQ(map.size(), model.size()) << step;
  auto at = map.begin();
  for (const auto& [key, value] : model) {
    ASSERT_EQ(at->first, key) << step;
    ASSERT_EQ(at->second, value) << step;
    ++at;
  }
  ASSERT_TRUE(at == map.end()) << step;
  // And backwards from the end, as a reverse walk of a standard map goes.
  auto back = map.end();
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    --back;
    ASSERT_EQ(back->first, it->first) << step;
  }
}

// Seeded random insertions (with right, wrong and end hints), lookups, erasures while walking
// and value updates, each checked against a standard map, with the tree's colours and links
// checked after every step; values stay where they are while other entries come and go.
TEST(ArenaMap, KeepsAStandardMapsOrderLookupsAndErasuresWithAValidTree) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    auto key_from = [&](unsigned range) { return "k" + std::to_string(random() % range); };
    ArenaMap<std::string> map;
    Model model;
    const unsigned range = seed == 1 ? 8 : 600;  // a small key space makes many repeats
    for (int step = 0; step < 3000; ++step) {
      const std::string key = key_from(range);
      switch (random() % 7) {
        case 0: {  // a hint at the key's place, one off it, or the end
          auto hint = map.lower_bound(key);
          if (random() % 2 && hint != map.end()) ++hint;
          if (random() % 3 == 0) hint = map.end();
          auto added = map.emplace_hint(hint, key, "v" + std::to_string(step));
          model.try_emplace(key, "v" + std::to_string(step));
          ASSERT_EQ(added->first, key);
          ASSERT_EQ(added->second, model.at(key));
          break;
        }
        case 1: {
          auto [at, added] = map.try_emplace(key, "t" + std::to_string(step));
          ASSERT_EQ(added, model.try_emplace(key, "t" + std::to_string(step)).second);
          ASSERT_EQ(at->second, model.at(key));
          break;
        }
        case 2: {
          map.insert_or_assign(key, "a" + std::to_string(step));
          model.insert_or_assign(key, "a" + std::to_string(step));
          break;
        }
        case 3: {  // erase a run from the key on, each erase answering the next entry
          auto at = map.lower_bound(key);
          auto in_model = model.lower_bound(key);
          for (unsigned run = random() % 4; run > 0 && at != map.end(); --run) {
            at = map.erase(at);
            in_model = model.erase(in_model);
            ASSERT_EQ(at == map.end(), in_model == model.end());
            if (at != map.end()) {
              ASSERT_EQ(at->first, in_model->first);
            }
          }
          break;
        }
        case 4: {
          auto found = map.find(key);
          ASSERT_EQ(found != map.end(), model.contains(key));
          ASSERT_EQ(map.contains(key), model.contains(key));
          if (found != map.end()) found->second += "+";
          if (auto in_model = model.find(key); in_model != model.end()) in_model->second += "+";
          break;
        }
        case 5: {  // a value's address outlives other insertions and erasures
          if (map.empty()) break;
          std::string* held = &map.begin()->second;
          const std::string first_key(map.begin()->first);
          for (int more = 0; more < 5; ++more) {
            const std::string other = key_from(range);
            if (other == first_key) continue;
            map.try_emplace(other, "m");
            model.try_emplace(other, "m");
          }
          if (auto other = map.lower_bound(key_from(range)); other != map.end() && other->first != first_key) {
            model.erase(std::string(other->first));
            map.erase(other);
          }
          ASSERT_EQ(held, &map.find(first_key)->second);
          break;
        }
        default: {
          map[key] += "o";
          model[key] += "o";
          break;
        }
      }
      expect_same(map, model, step);
    }
    const ArenaMap<std::string> copy = map.clone();
    EXPECT_TRUE(copy == map);
    expect_same(copy, model, -1);
  }
}

TEST(ArenaMap, AppendsAndErasesAtEitherEndKeepTheTreeBalancedAndTheLastEntryRight) {
  ArenaMap<int> map;
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back(std::string(6 - std::to_string(i).size(), '0') + std::to_string(i));
  for (const auto& key : keys) map.emplace_hint(map.end(), key, 1);  // rising, as a saved state loads
  ASSERT_TRUE(map.holds_shape());
  EXPECT_EQ(std::prev(map.end())->first, keys.back());
  for (int i = 0; i < 5000; ++i) map.erase(std::prev(map.end()));
  for (int i = 0; i < 5000; ++i) map.erase(map.begin());
  ASSERT_TRUE(map.holds_shape());
  EXPECT_EQ(map.size(), 10000u);
  EXPECT_EQ(map.begin()->first, keys[5000]);
  EXPECT_EQ(std::prev(map.end())->first, keys[14999]);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) map.try_emplace(*it, 2);  // falling
  ASSERT_TRUE(map.holds_shape());
  EXPECT_EQ(map.size(), keys.size());
  EXPECT_EQ(map.at(keys[0]), 2);
  EXPECT_EQ(map.at(keys[5000]), 1);
  EXPECT_THROW((void)map.at("none"), std::out_of_range);
}

// Keys of every length the name store's blocks and length bytes have cases for (empty; one, two
// and three length bytes; about half a block, longer than a block, and several) among short keys
// that fill many blocks, all read back after every insertion. A map sharing the path table takes
// another map's key as its row and keeps it after that map is gone; a map with a table of its own
// adds the path to it.
TEST(ArenaMap, KeysOfEveryLengthReadBackAndASharedTableHoldsACommonKeyOnce) {
  std::vector<std::string> keys;
  for (const std::size_t size : {0, 1, 127, 128, 300, 16385, 20000, 32765, 32766, 32767, 40000, 65535, 65536, 70000, 200000})
    keys.push_back(std::string(size, static_cast<char>('a' + size % 26)) + "|" + std::to_string(size));
  for (int i = 0; i < 20000; ++i) keys.push_back("folder/" + std::to_string(i * 7919 % 20000));
  auto first = std::make_unique<ArenaMap<int>>();
  for (std::size_t i = 0; i < keys.size(); ++i) first->try_emplace(keys[i], static_cast<int>(i));
  ASSERT_EQ(first->size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto at = first->find(keys[i]);
    ASSERT_TRUE(at != first->end()) << i;
    ASSERT_EQ(at->first, keys[i]) << i;
    ASSERT_EQ(at->second, static_cast<int>(i));
  }

  ArenaMap<int> sharing(first->path_table());
  ArenaMap<int> apart;
  const std::size_t rows = first->table().size();
  for (const std::size_t i : {0u, 3u, 12u, 13u, 500u}) {
    const auto at = first->find(keys[i]);
    const auto shared = sharing.emplace_hint_row(sharing.end(), first->key_row(at), 1);
    const auto copied = apart.emplace_hint(apart.end(), at->first.str(), 2);
    EXPECT_EQ(sharing.key_row(shared), first->key_row(at)) << i;
    EXPECT_EQ(shared->first, at->first) << i;
    EXPECT_EQ(copied->first, keys[i]) << i;
  }
  EXPECT_EQ(first->table().size(), rows);  // the shared keys added no row
  first.reset();
  EXPECT_EQ(sharing.find(keys[12])->first, keys[12]);
  EXPECT_EQ(sharing.find(keys[500])->first, keys[500]);
  EXPECT_EQ(apart.find(keys[12])->first, keys[12]);
  EXPECT_TRUE(sharing.holds_shape() && apart.holds_shape());
}

}  // namespace
}  // namespace varnisk::sync
