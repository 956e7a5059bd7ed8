/*
 * Checks how typed fields are read from a parsed JSON object through a reader that remembers its
 * first error. Most tests wrap a single value in a small document and compare both the success
 * flag and the output variable, which starts with a recognisable value. The later ones make
 * several calls on one reader, to show that missing keys are no error, that later failures do not
 * replace the first, and that nested errors carry their path.
 */
#include <gtest/gtest.h>

#include "core/json_fields.h"

namespace varnisk::core {
namespace {

// Reads one field of {"v": <value>} with the given reader call.
template <typename T, typename Read>
std::pair<bool, T> read_v(std::string_view value, Read read, T initial = {}) {
  // The document itself must parse; a value the field reader refuses still has to be valid JSON.
  auto doc = parse_strict_json(std::string(R"({"v": )") + std::string(value) + "}");
  EXPECT_TRUE(doc.ok()) << value;
  // Starting from a chosen value shows whether a refused read left the output untouched.
  T out = initial;
  FieldReader reader(*doc);
  (reader.*read)("v", out);
  // First is whether the reader stayed without error, second is the output after the call.
  return {reader.ok(), out};
}

TEST(JsonFields, UnsignedThirtyTwoBit) {
  struct Case {
    const char* value;
    bool ok;
    // Rows that fail expect the starting 7. 4294967295 is the largest value that fits in 32 bits
    // and 4294967296 is one too many. A fraction or exponent is refused even where the value is
    // whole, as in 1.0 and 1e2.
    std::uint32_t out;
  } cases[] = {{"0", true, 0},          {"4294967295", true, 4294967295u}, {"-0", true, 0},
               {"4294967296", false, 7}, {"-1", false, 7},                 {"1.0", false, 7},
               {"1e2", false, 7},        {"null", false, 7},               {"\"5\"", false, 7},
               {"true", false, 7},       {"18446744073709551616", false, 7}};
  for (const auto& c : cases) {
    auto [ok, out] = read_v<std::uint32_t>(c.value, &FieldReader::u32, 7);
    EXPECT_EQ(ok, c.ok) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
}

TEST(JsonFields, OptionalUnsignedTakesNullAsUnset) {
  struct Case {
    const char* value;
    bool ok;
    // null succeeds and clears the starting 3, while a refused value leaves the 3 in place.
    std::optional<std::uint32_t> out;
  } cases[] = {{"null", true, std::nullopt}, {"12", true, 12}, {"12.5", false, 3}, {"-3", false, 3}, {"[]", false, 3}};
  for (const auto& c : cases) {
    auto [ok, out] = read_v<std::optional<std::uint32_t>>(c.value, &FieldReader::optional_u32, 3);
    EXPECT_EQ(ok, c.ok) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
}

TEST(JsonFields, SixtyFourBitIntegers) {
  // The lowest signed value must be read exactly; one past the highest is refused instead of
  // wrapping round.
  EXPECT_EQ(read_v<std::int64_t>("-9223372036854775808", &FieldReader::i64).second, INT64_MIN);
  EXPECT_FALSE(read_v<std::int64_t>("9223372036854775808", &FieldReader::i64).first);
  EXPECT_FALSE(read_v<std::int64_t>("2.0", &FieldReader::i64).first);
  EXPECT_EQ(read_v<std::uint64_t>("18446744073709551615", &FieldReader::u64).second, UINT64_MAX);
  EXPECT_FALSE(read_v<std::uint64_t>("-1", &FieldReader::u64).first);
}

TEST(JsonFields, NullOnlyWhereOptional) {
  EXPECT_TRUE(read_v<std::optional<std::string>>("null", &FieldReader::optional_text, "x").first);
  // Tests that the optional is empty, so null has overwritten the starting "x".
  EXPECT_FALSE(read_v<std::optional<std::string>>("null", &FieldReader::optional_text, "x").second);
  EXPECT_TRUE(read_v<std::optional<bool>>("null", &FieldReader::optional_boolean, true).first);
  EXPECT_FALSE(read_v<std::string>("null", &FieldReader::text).first);
  EXPECT_FALSE(read_v<bool>("null", &FieldReader::boolean).first);
  EXPECT_FALSE(read_v<std::vector<std::string>>("null", &FieldReader::text_list).first);
  // The extra parentheses keep the comma in the map's type from splitting the macro's arguments.
  EXPECT_FALSE((read_v<std::map<std::string, bool>>("null", &FieldReader::bool_map).first));
  EXPECT_FALSE(read_v<bool>("0", &FieldReader::boolean).first);
  EXPECT_FALSE(read_v<std::optional<bool>>("\"true\"", &FieldReader::optional_boolean).first);
}

TEST(JsonFields, MissingKeysKeepDefaultsAndTheFirstErrorStays) {
  // "a" is missing, and both "b" and "c" have the wrong type for the reads below.
  auto doc = parse_strict_json(R"({"b": 1, "c": "x"})");
  ASSERT_TRUE(doc.ok());
  FieldReader reader(*doc, "top");
  std::string a = "default";
  bool b = true;
  std::uint32_t c = 9;
  reader.text("a", a);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(a, "default");
  reader.boolean("b", b);
  reader.u32("c", c);
  EXPECT_EQ(reader.status().error(), "top.b: expected a boolean");
  EXPECT_EQ(c, 9u);
  // This key is missing too, but the error from "b" came first and must stay.
  reader.require("zzz");
  EXPECT_EQ(reader.status().error(), "top.b: expected a boolean");
}

TEST(JsonFields, NestedRecordsReportTheirPath) {
  struct Item {
    std::string name;
  };
  auto doc = parse_strict_json(R"({"list": [{"name": "a"}, {"name": 2}]})");
  ASSERT_TRUE(doc.ok());
  // Starts with one item to show that a list is replaced as a whole or not at all. The first
  // record reads well, the second fails, and "kept" is still there.
  std::vector<Item> items{{"kept"}};
  FieldReader reader(*doc);
  reader.object_list("list", items, [](FieldReader& r, Item& item) { r.required_text("name", item.name); });
  EXPECT_EQ(reader.status().error(), "list[1].name: expected a string");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "kept");
  // With no name given, an error at the root is reported under "document".
  EXPECT_EQ(FieldReader(Json::array()).status().error(), "document: expected an object");
}

}  // namespace
}  // namespace varnisk::core
