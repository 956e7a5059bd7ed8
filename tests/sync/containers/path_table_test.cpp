#include "sync/containers/path_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace varnisk::sync {
namespace {

int sign(int order) { return (order > 0) - (order < 0); }

// Texts whose names are prefixes of one another and hold the bytes around "/" ("-", ".",
// "0"), bytes above ASCII, and empty names: rows compare as their texts do, and every
// text comes back as it went in.
std::vector<std::string> tricky_paths(unsigned seed, std::size_t count) {
  const std::vector<std::string> names = {"a", "a-b", "a.c", "a0", "ab", "", "b", "\xC3\xA9", "a b", "A"};
  std::mt19937 random(seed);
  std::vector<std::string> out = {"", "/", "a/", "/a", "a//b"};
  for (std::size_t i = 0; i < count; ++i) {
    std::string path;
    for (std::size_t depth = 1 + random() % 4; depth > 0; --depth) {
      if (!path.empty() || random() % 8 == 0) path += '/';
      path += names[random() % names.size()];
    }
    out.push_back(path);
  }
  return out;
}

TEST(PathTable, RowsCompareInTheByteOrderOfTheirTextsAndGiveThemBack) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::vector<std::string> paths = tricky_paths(seed, 300);
    PathTable table;
    std::vector<PathTable::Row> rows;
    for (const auto& path : paths) rows.push_back(table.intern(path));
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(table.text(rows[i]), paths[i]);
      ASSERT_EQ(table.find(paths[i]), rows[i]) << paths[i];
      ASSERT_EQ(table.intern(paths[i]), rows[i]) << paths[i];  // held once
      for (std::size_t j = 0; j < paths.size(); ++j) {
        const int expected = sign(paths[i].compare(paths[j]));
        ASSERT_EQ(table.compare(rows[i], rows[j]), expected) << paths[i] << " / " << paths[j];
        ASSERT_EQ(table.compare(rows[i], paths[j]), expected) << paths[i] << " / " << paths[j];
      }
    }
  }
}

// A row's number of names is kept in a byte and counted past it: paths around and past 255
// names, parting at any depth, compare as their texts do.
TEST(PathTable, RowsDeeperThanAByteCanCountCompareAsTheirTexts) {
  const auto deep = [](std::size_t names, std::string_view last) {
    std::string path = "d";
    for (std::size_t i = 1; i < names; ++i) path += "/d";
    return path + "/" + std::string(last);
  };
  std::vector<std::string> paths;
  for (const std::size_t names : {1u, 253u, 254u, 255u, 256u, 300u, 600u})
    for (const std::string_view last : {"", "a", "d", "e", "d/a"}) paths.push_back(deep(names, last));
  PathTable table;
  std::vector<PathTable::Row> rows;
  for (const auto& path : paths) rows.push_back(table.intern(path));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(table.text(rows[i]), paths[i]);
    for (std::size_t j = 0; j < paths.size(); ++j)
      ASSERT_EQ(table.compare(rows[i], rows[j]), sign(paths[i].compare(paths[j]))) << i << " / " << j;
  }
}

// Paths in any order, sorted, and sorted with repeats: each gets the row `intern` gives it,
// whatever it shares with the path before it.
TEST(PathTable, PathsAddedInARunGetTheRowsInternGives) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::vector<std::string> shuffled = tricky_paths(seed, 300);
    std::vector<std::string> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> repeated;
    for (const auto& path : sorted) repeated.insert(repeated.end(), 2, path);
    for (const auto* paths : {&shuffled, &sorted, &repeated}) {
      PathTable run_table, table;
      PathRunInterner run(run_table);
      for (const auto& path : *paths) {
        const PathTable::Row row = run.intern(path);
        ASSERT_EQ(row, table.intern(path)) << path;
        ASSERT_EQ(run_table.text(row), path);
      }
      ASSERT_EQ(run_table.size(), table.size());
    }
  }
}

TEST(PathTable, FindsOnlyWhatWasAddedAndKeepsANameOncePerFolder) {
  PathTable table;
  const auto file = table.intern("top/middle/file.txt");
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.name(file), "file.txt");
  EXPECT_EQ(table.text(table.parent(file)), "top/middle");
  EXPECT_EQ(table.parent(table.parent(table.parent(file))), PathTable::kTop);
  EXPECT_EQ(table.find("top/middle"), table.parent(file));
  EXPECT_FALSE(table.find("top/other"));
  EXPECT_FALSE(table.find("top/middle/file.txt/below"));
  EXPECT_FALSE(table.find("middle"));
  EXPECT_EQ(table.intern("top/middle/other"), 3u);
  EXPECT_EQ(table.child(table.parent(file), "file.txt"), file);
  EXPECT_EQ(table.child(table.intern("top"), "middle/file.txt"), file);  // a name of names
  // Many rows: the index grows and every one is still found.
  for (int i = 0; i < 5000; ++i) table.intern("top/" + std::to_string(i % 70) + "/" + std::to_string(i));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(table.find("top/" + std::to_string(i % 70) + "/" + std::to_string(i)));
  EXPECT_EQ(table.size(), 4u + 70u + 5000u);
}

}  // namespace
}  // namespace varnisk::sync
