/*
 * Follows the list that links node ids to local files, from its JSON text through in-memory edits
 * to concurrent recording on disk. Loading is all or nothing and keeps the order of the list,
 * while adding keeps one entry per node and a bounded length. The last test joins these: several
 * threads record links through a shared state, and the file must end up equal to the list in
 * memory.
 */
#include <thread>

#include <gtest/gtest.h>

#include "state/office_links.h"
#include "state/state.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::state {
namespace {

using testing::TempFolder;

TEST(OfficeLinks, ReaderAcceptsOnlyPairsOfStrings) {
  // A single bad entry discards the whole list: "three strings" starts with a valid pair and still
  // loads 0 links. A missing or faulty file also loads as an empty list. Loading keeps a node that
  // appears twice; repeats are cleared when that node is next added.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::size_t count;  // links loaded
  } cases[] = {
      {"two pairs", R"({"items": [["n1", "/a.docx"], ["n2", "/b.xlsx"]]})", 2},
      {"empty list", R"({"items": []})", 0},
      {"undeclared key", R"({"items": [["n1", "/a"]], "version": 2})", 1},
      {"same node twice stays", R"({"items": [["n1", "/a"], ["n1", "/b"]]})", 2},
      {"no file", std::nullopt, 0},
      {"no items", R"({"links": [["n1", "/a"]]})", 0},
      {"items null", R"({"items": null})", 0},
      {"items an object", R"({"items": {"n1": "/a"}})", 0},
      {"three strings", R"({"items": [["n1", "/a"], ["n2", "/b", "x"]]})", 0},
      {"one string", R"({"items": [["n1"]]})", 0},
      {"a number", R"({"items": [["n1", 2]]})", 0},
      {"a null", R"({"items": [["n1", null]]})", 0},
      {"repeated key", R"({"items": [], "items": []})", 0},
      {"byte-order mark", "\xEF\xBB\xBF{\"items\": []}", 0},
      {"invalid UTF-8", "{\"items\": [[\"n1\", \"/\xFF\"]]}", 0},
      {"trailing data", R"({"items": [["n1", "/a"]]} [])", 0},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.text) TempFolder::write(folder / "office-links.json", *c.text);
    EXPECT_EQ(load_office_links(folder / "office-links.json").size(), c.count) << c.name;
  }
}

TEST(OfficeLinks, WritesCompactAndReadsBackUnchanged) {
  OfficeLinks links{{"n1", "/home/a/\"q\" \\ b.docx"}, {"n2", "/home/ç/ş.xlsx"}};
  const std::string text = encode_office_links(links);
  EXPECT_EQ(text, R"({"items":[["n1","/home/a/\"q\" \\ b.docx"],["n2","/home/ç/ş.xlsx"]]})");
  auto read = parse_office_links(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->items, links);
  EXPECT_EQ(encode_office_links({}), R"({"items":[]})");
}

TEST(OfficeLinks, AddingReplacesTheNodeAndKeepsFiveHundred) {
  OfficeLinks links{{"n1", "/a"}, {"n2", "/b"}, {"n1", "/c"}};
  // Both n1 entries go and the new one is placed at the end, so the front of the list is the
  // oldest addition.
  add_office_link(links, "n1", "/d");
  EXPECT_EQ(links, (OfficeLinks{{"n2", "/b"}, {"n1", "/d"}}));

  OfficeLinks full;
  for (int i = 0; i < 500; ++i) add_office_link(full, "n" + std::to_string(i), "/f");
  // The 501st link pushes out the one at the front, n0.
  add_office_link(full, "n500", "/f");
  ASSERT_EQ(full.size(), 500u);
  EXPECT_EQ(full.front().first, "n1");
  EXPECT_EQ(full.back().first, "n500");

  OfficeLinks odd;
  add_office_link(odd, "n", "/x\xFFy");
  // An invalid byte is replaced with U+FFFD, encoded as EF BF BD. Written unchanged, it would make
  // the reader reject the whole file, as the invalid UTF-8 case above shows.
  EXPECT_EQ(odd.front().second, "/x\xEF\xBF\xBDy");
}

TEST(OfficeLinks, RecordWritesTheFileAndSurvivesARestart) {
  TempFolder folder;
  auto state = testing::make_state(folder);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      // The ids do not overlap between threads (0 to 19, 100 to 119 and so on), and 80 links stay
      // below the limit of 500, so none may be replaced or dropped.
      for (int i = 0; i < 20; ++i) record_office_link(*state, "n" + std::to_string(t * 100 + i), "/f");
    });
  }
  for (auto& thread : threads) thread.join();
  OfficeLinks on_disk = load_office_links(state->data_dir / "office-links.json");
  EXPECT_EQ(on_disk.size(), 80u);
  // Order counts too, so the last file written must hold the newest list; an older copy saved late
  // would fail here.
  EXPECT_EQ(on_disk, state->office_links.copy());
}

}  // namespace
}  // namespace varnisk::state
