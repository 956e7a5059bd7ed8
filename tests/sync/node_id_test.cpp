// Node ids and SHA-256 texts held compactly: every text reads, compares, orders and hashes
// as the text itself, whatever form it is held in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sync/store/lower_hex.h"
#include "sync/store/node_id.h"
#include "sync/store/node_labels.h"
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
    const IdText held = id.text();
    EXPECT_EQ(held.view(), text);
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
      if constexpr (std::is_same_v<Text, NodeId>) {
        const IdText held = moved.text();
        moved.assign(held.view().substr(moved.size() / 2));  // from its own bytes
      } else {
        moved.assign(moved.view().substr(moved.size() / 2));  // from its own bytes
      }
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

// Texts next to the canonical UUID form: only exactly 8-4-4-4-12 lower-case hex digits with
// dashes between the groups take the 16-byte form.
const std::string kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
struct FormRow {
  std::string text;
  bool uuid;
};
const std::vector<FormRow> kFormRows = {
    {kUuid, true},
    {"00000000-0000-0000-0000-000000000000", true},
    {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
    {"9aaaaaaa-a99a-9aa9-a9a9-9999aaaa9999", true},
    {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},  // upper case
    {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1F0", false},  // one upper-case digit
    {kUuid.substr(0, 35), false},                     // 35 bytes
    {kUuid + "0", false},                             // 37 bytes
    {"0" + kUuid, false},                             // 37 bytes, digit first
    {"0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0", false},  // a dash out of place
    {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f-", false},  // a dash for a digit
    {"0f1e2d3c-4b5a-6978-8796_a5b4c3d2e1f0", false},  // not a dash
    {"0f1e2d3c04b5a0697808796-a5b4c3d2e1f0", false},  // digits for dashes
    {"0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},  // not hex
    {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f:", false},  // the byte after '9'
    {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f`", false},  // the byte before 'a'
    {std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\0", 36), false},
    {"", false},
    {std::string(16, 'q'), false},  // the longest text held inline
    {std::string(17, 'r'), false},  // the shortest on the heap
    {std::string(100, 's'), false},
};

TEST(NodeId, ACanonicalUuidIsHeldAsItsBytesAndAnyOtherTextAsItself) {
  EXPECT_EQ(sizeof(NodeId), 17u);
  EXPECT_EQ(alignof(NodeId), 1u);
  for (const auto& row : kFormRows) {
    const NodeId id(row.text);
    EXPECT_EQ(id.is_uuid(), row.uuid) << row.text;
    const IdText held = id.text();
    EXPECT_EQ(held.view(), row.text);
    EXPECT_EQ(id.str(), row.text);
    EXPECT_EQ(id.size(), row.text.size());
    EXPECT_EQ(id.empty(), row.text.empty());
    std::string out = "<";
    id.append_to(out);
    EXPECT_EQ(out, "<" + row.text);
    EXPECT_EQ(::testing::PrintToString(id), row.text);
    EXPECT_EQ(std::hash<NodeId>{}(id), std::hash<std::string_view>{}(row.text));
    NodeId read;
    read.assign(row.text);
    EXPECT_EQ(read, id);
    for (const auto& other : kFormRows) {
      const NodeId other_id(other.text);
      EXPECT_EQ(id == other_id, row.text == other.text) << row.text << " / " << other.text;
      EXPECT_EQ(id <=> other_id, row.text <=> other.text) << row.text << " / " << other.text;
      EXPECT_EQ(id == other.text, row.text == other.text) << row.text << " / " << other.text;
      EXPECT_EQ(id <=> std::string_view(other.text), row.text <=> other.text) << row.text << " / " << other.text;
      EXPECT_EQ(other.text < id, other.text < row.text) << row.text << " / " << other.text;
    }
  }
  std::vector<std::string> texts;
  for (const auto& row : kFormRows) texts.push_back(row.text);
  expect_copies_moves_and_reassigns<NodeId>(texts);
}

// Random UUIDs, some spelled in upper case or cut short so both forms mix, order and hash as
// their texts: sorted as ids and sorted as texts they come out the same.
TEST(NodeId, RandomUuidsOrderAndHashAsTheirTextsAcrossForms) {
  std::mt19937_64 random(20261215);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    char buffer[40];
    const std::uint64_t high = random(), low = random();
    std::snprintf(buffer, sizeof buffer, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFF));
    std::string text = buffer;
    if (i % 5 == 0 && !texts.empty() && texts.back().size() > 30)
      text = texts.back().substr(0, 30) + text.substr(30);  // a near neighbour
    if (i % 8 == 0) text.resize(random() % 12);         // a prefix: not a UUID
    if (i % 7 == 0)
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    texts.push_back(text);
  }
  std::vector<NodeId> ids(texts.begin(), texts.end());
  std::size_t uuids = 0;
  for (const NodeId& id : ids) uuids += id.is_uuid() ? 1 : 0;
  EXPECT_GT(uuids, texts.size() / 2);
  EXPECT_LT(uuids, texts.size());

  std::sort(texts.begin(), texts.end());
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), texts.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], texts[i]) << i;

  const std::set<NodeId> id_set(ids.begin(), ids.end());
  const std::set<std::string> text_set(texts.begin(), texts.end());
  EXPECT_TRUE(std::equal(id_set.begin(), id_set.end(), text_set.begin(), text_set.end(),
                         [](const NodeId& id, const std::string& text) { return id == text; }));
  std::unordered_set<NodeId> hashed(ids.begin(), ids.end());
  EXPECT_EQ(hashed.size(), text_set.size());
  for (const auto& text : texts) {
    EXPECT_EQ(std::hash<NodeId>{}(NodeId(text)), std::hash<std::string_view>{}(text)) << text;
    EXPECT_TRUE(hashed.contains(text)) << text;
  }
}

// A text is read from a named holder only: neither an id nor its text hands a view out of a
// temporary, and an id does not turn into a view by itself.
template <typename Id>
constexpr bool kTextReadable = requires { std::declval<Id>().text(); };
template <typename Text>
constexpr bool kViewReadable = requires { std::declval<Text>().view(); };
static_assert(kTextReadable<const NodeId&> && !kTextReadable<NodeId>);
static_assert(kViewReadable<const IdText&> && !kViewReadable<IdText>);
static_assert(!std::is_convertible_v<const NodeId&, std::string_view>);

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
  EXPECT_EQ(sizeof(ShortText), 16u);
}

void expect_labels(const NodeLabels& labels, std::string_view kind, std::optional<std::string_view> trashed_at,
                   std::string_view role) {
  EXPECT_EQ(labels.kind(), kind);
  EXPECT_EQ(labels.role(), role);
  EXPECT_EQ(labels.trashed_at(), trashed_at);
  EXPECT_EQ(labels.is_folder(), kind == "folder");
}

// Kinds and roles with a code of their own or without, with and without a trash time: each
// reads back as given through copies, moves and every setter (also from its own texts).
TEST(NodeLabels, HoldsEveryKindRoleAndTrashTimeAsItself) {
  const std::vector<std::string> kinds = {"", "folder", "file", "Folder", "document", std::string(300, 'k')};
  const std::vector<std::string> roles = {"", "manager", "editor", "viewer", "owner", "manager "};
  const std::vector<std::optional<std::string>> trash_times = {std::nullopt, "", "2026-01-01T00:00:00Z"};
  for (const auto& kind : kinds)
    for (const auto& role : roles)
      for (const auto& trashed : trash_times) {
        const std::optional<std::string_view> at = trashed ? std::optional<std::string_view>(*trashed) : std::nullopt;
        NodeLabels labels(kind, at, role);
        expect_labels(labels, kind, at, role);
        NodeLabels copy = labels;
        expect_labels(copy, kind, at, role);
        EXPECT_EQ(copy, labels);
        NodeLabels moved = std::move(copy);
        expect_labels(moved, kind, at, role);
        expect_labels(copy, "", std::nullopt, "");  // NOLINT: a moved-from record is empty
        moved = labels;
        moved = moved;  // NOLINT: self-assignment keeps the texts
        expect_labels(moved, kind, at, role);
        moved.set_kind(moved.kind().substr(1 % (moved.kind().size() + 1)));
        moved.set_role(moved.role());
        moved.set_trashed_at(moved.trashed_at());
        expect_labels(moved, std::string_view(kind).substr(kind.empty() ? 0 : 1), at, role);
        moved.set_trashed_at(std::nullopt);
        moved.set_kind("file");
        moved.set_role("editor");
        expect_labels(moved, "file", std::nullopt, "editor");
        EXPECT_EQ(moved, NodeLabels("file", std::nullopt, "editor"));
        EXPECT_EQ(labels == NodeLabels("file", std::nullopt, "editor"), kind == "file" && role == "editor" && !trashed);
      }
  EXPECT_EQ(sizeof(NodeLabels), 11u);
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


// Every byte in every place of a digest's 64 digits (the words read eight at a time and a
// shorter tail): taken only as a lower-case hex digit, and to its value.
TEST(LowerHex, EveryByteAtEveryPlaceIsTakenOnlyAsALowerCaseDigit) {
  auto value_of = [](unsigned c) {
    return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10) : -1;
  };
  for (const std::size_t size : {std::size_t{64}, std::size_t{12}, std::size_t{4}}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (unsigned c = 0; c < 256; ++c) {
        std::string digits = kHex.substr(0, size);
        digits[at] = static_cast<char>(c);
        unsigned char out[32] = {};
        const bool read = lower_hex::decode(digits, out);
        ASSERT_EQ(read, value_of(c) >= 0) << size << " " << at << " " << c;
        if (!read) continue;
        for (std::size_t i = 0; i < size / 2; ++i)
          ASSERT_EQ(out[i], value_of(static_cast<unsigned char>(digits[2 * i])) * 16 + value_of(static_cast<unsigned char>(digits[2 * i + 1])))
              << size << " " << at << " " << c << " byte " << i;
      }
    }
  }
  unsigned char out[4];
  EXPECT_FALSE(lower_hex::decode("abc", out));
}

}  // namespace
}  // namespace varnisk::sync
