// Node ids and SHA-256 texts held compactly: every text reads, compares, orders and hashes
// as the text itself, whatever form it is held in.
#include <gtest/gtest.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "sync/store/node_id.h"
#include "sync/store/sha256_text.h"

namespace varnisk::sync {
namespace {

// Lengths on both sides of the inline limit, and bytes above ASCII (ordered as unsigned).
const std::vector<std::string> kIds = {
    "", "a", "0000000a-0000-4000-8000-00000000002b", std::string(39, 'x'), std::string(40, 'y'),
    std::string(200, 'z'), "\xC3\xA9t\xC3\xA9", "A"};

TEST(NodeId, HoldsEveryTextAsItself) {
  for (const auto& text : kIds) {
    const NodeId id(text);
    EXPECT_EQ(id.view(), text);
    EXPECT_EQ(id.str(), text);
    EXPECT_EQ(id.size(), text.size());
    EXPECT_EQ(id.empty(), text.empty());
    EXPECT_EQ(id, text);
    EXPECT_EQ(id, std::string_view(text));
    EXPECT_EQ(id, text.c_str());
    EXPECT_EQ(std::hash<NodeId>{}(id), std::hash<std::string_view>{}(text));
    EXPECT_EQ(TextHash{}(id), TextHash{}(text));
  }
}

TEST(NodeId, OrdersAndComparesAsItsText) {
  for (const auto& a : kIds)
    for (const auto& b : kIds) {
      EXPECT_EQ(NodeId(a) == NodeId(b), a == b) << a << " / " << b;
      EXPECT_EQ(NodeId(a) < NodeId(b), a < b) << a << " / " << b;
      EXPECT_EQ(NodeId(a) < b, a < b) << a << " / " << b;
      EXPECT_EQ(b < NodeId(a), b < a) << a << " / " << b;
    }
}

// Every pair of texts: copies, moves and reassignments keep each text as itself.
template <typename Text>
void expect_copies_moves_and_reassigns(const std::vector<std::string>& texts) {
  for (const auto& first : texts)
    for (const auto& second : texts) {
      Text id(first);
      Text copy = id;
      id = Text(second);
      EXPECT_EQ(id, second);
      EXPECT_EQ(copy, first);
      Text moved = std::move(copy);
      EXPECT_EQ(moved, first);
      EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from id is empty
      moved = id;
      EXPECT_EQ(moved, second);
      moved = moved;  // NOLINT: self-assignment keeps the text
      EXPECT_EQ(moved, second);
      moved.assign(moved.view().substr(moved.size() / 2));  // from its own bytes
      EXPECT_EQ(moved, second.substr(second.size() / 2));
    }
}

TEST(NodeId, CopiesMovesAndReassignsAcrossTheInlineLimit) { expect_copies_moves_and_reassigns<NodeId>(kIds); }

TEST(NodeId, LooksUpByTextWithoutACopy) {
  std::map<NodeId, int, std::less<>> ordered;
  std::unordered_map<NodeId, int, TextHash, std::equal_to<>> hashed;
  for (std::size_t i = 0; i < kIds.size(); ++i) {
    ordered.emplace(kIds[i], static_cast<int>(i));
    hashed.emplace(kIds[i], static_cast<int>(i));
  }
  for (std::size_t i = 0; i < kIds.size(); ++i) {
    EXPECT_EQ(ordered.find(std::string_view(kIds[i]))->second, static_cast<int>(i));
    EXPECT_EQ(hashed.find(std::string_view(kIds[i]))->second, static_cast<int>(i));
  }
  EXPECT_EQ(::testing::PrintToString(NodeId("abc")), "abc");
}

// A node's short texts (names, kinds, roles, trash times) on both sides of their inline
// limits.
const std::vector<std::string> kShortTexts = {"",
                                              "folder",
                                              "manager",
                                              std::string(8, 'm'),
                                              std::string(9, 'q'),
                                              std::string(15, 'n'),
                                              std::string(16, 'o'),
                                              "2026-01-01T00:00:00Z",
                                              std::string(300, 'p'),
                                              "\xC3\xA9.txt"};

template <typename Text>
void expect_every_short_text_as_itself() {
  for (const auto& first : kShortTexts)
    for (const auto& second : kShortTexts) {
      const Text text(first);
      EXPECT_EQ(text.view(), first);
      EXPECT_EQ(text.size(), first.size());
      EXPECT_EQ(text < second, first < second) << first << " / " << second;
      EXPECT_EQ(std::hash<Text>{}(text), std::hash<std::string_view>{}(first));
    }
  expect_copies_moves_and_reassigns<Text>(kShortTexts);
  EXPECT_EQ(sizeof(Text), Text::kInline + 1);
  EXPECT_EQ(::testing::PrintToString(Text("abc")), "abc");
}

TEST(ShortText, HoldsOrdersAndReassignsEveryTextAsItself) {
  expect_every_short_text_as_itself<ShortText>();
  expect_every_short_text_as_itself<TinyText>();
  EXPECT_EQ(sizeof(ShortText), 16u);
  EXPECT_EQ(sizeof(TinyText), 9u);
}

const std::string kHex = "00ff10a9b8c7d6e5f4031229384756afbecd0123456789abcdefabcdef012345";

TEST(Sha256Text, TheUsualFormIsHeldAsBytesAndAnyOtherTextAsItself) {
  struct Row {
    std::string text;
    bool digest;
  } rows[] = {
      {kHex, true},
      {"", false},
      {std::string(64, 'A'), false},                 // upper case
      {kHex.substr(0, 63), false},                   // short
      {kHex + "0", false},                           // long
      {kHex.substr(0, 63) + "g", false},             // not hex
      {"sha256:" + kHex, false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) {
    const Sha256Text sha(row.text);
    EXPECT_EQ(sha.is_digest(), row.digest) << row.text;
    EXPECT_EQ(sha.str(), row.text);
    EXPECT_EQ(sha.size(), row.text.size());
    EXPECT_EQ(sha.empty(), row.text.empty());
    EXPECT_EQ(sha, row.text);
    EXPECT_EQ(row.text, sha);
    std::string out = "<";
    sha.append_to(out);
    EXPECT_EQ(out, "<" + row.text);
    for (const auto& other : rows) {
      EXPECT_EQ(sha == Sha256Text(other.text), row.text == other.text) << row.text << " / " << other.text;
      EXPECT_EQ(sha == other.text, row.text == other.text) << row.text << " / " << other.text;
    }
    Sha256Text copy = sha;
    Sha256Text moved = std::move(copy);
    EXPECT_EQ(moved, row.text);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    moved = Sha256Text(kHex.substr(1));
    moved = sha;
    EXPECT_EQ(moved, sha);
  }
  EXPECT_EQ(::testing::PrintToString(Sha256Text(kHex)), kHex);
}

}  // namespace
}  // namespace varnisk::sync
