/*
 * Checks the strict JSON reader, the lenient one for outside input and the search for a repeated
 * key. Strict reading refuses repeated keys unless a callback, given the path of the object that
 * holds the key, allows the last one to win. All three are tried with text nested past the depth
 * cap and with a raw NUL byte. Small builders make the deep and wide inputs, and tables pair each
 * text with its result or error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"

using varnisk::core::parse_strict_json;
using varnisk::core::StrictJsonOptions;

TEST(StrictJson, AcceptsAndRejectsDocuments) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a": 1})", true},
      {" \t\r\n{\"a\": [1, 2.5, \"x\", null, true]} \n", true},
      {"\"\xC3\xA7\"", true},
      {"", false},
      {R"({"a": 1} {"b": 2})", false},
      {R"({"a": 1} x)", false},
      {"\xEF\xBB\xBF{\"a\": 1}", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"o": {"k": 1, "k": 1}})", false},
      {R"([{"k": 1}, {"k": 2}])", true},
      {"{\"a\": \"\xFF\"}", false},
      {R"({"a": 1,})", false},
      {"// c\n{}", false},
      {"\f{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_json(c.text).ok(), c.ok) << c.text;
}

TEST(StrictJson, LastDuplicateWinsOnlyWhereTheCallerAllowsIt) {
  StrictJsonOptions options;
  // Asked with the path of the enclosing object, without the repeated key itself. For "chat" below
  // that is notifications, modules.
  options.last_duplicate_wins = [](const std::vector<std::string>& path) {
    return path == std::vector<std::string>{"notifications", "modules"};
  };
  auto doc = parse_strict_json(R"({"notifications": {"modules": {"chat": true, "chat": false}}})", options);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ((*doc)["notifications"]["modules"]["chat"], false);
  // The same options refuse this one, because the repeated "enabled" sits directly in
  // notifications and that path is not allowed.
  EXPECT_FALSE(parse_strict_json(R"({"notifications": {"enabled": true, "enabled": false}})", options).ok());
}

TEST(StrictJson, KeepsIntegerAndFloatApart) {
  auto doc = parse_strict_json(R"({"i": 5, "n": -1, "f": 5.0})");
  ASSERT_TRUE(doc.ok());
  // Whole numbers keep their sign class and 5.0 stays a float, which lets later code refuse a
  // fraction where an integer is wanted.
  EXPECT_TRUE((*doc)["i"].is_number_unsigned());
  EXPECT_TRUE((*doc)["n"].is_number_integer());
  EXPECT_TRUE((*doc)["f"].is_number_float());
}

namespace {

// A depth of 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"k":{"k":1}}; the innermost number adds no level.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// A count of 3 gives "[[],[],[]]". Many arrays are opened but no more than two are open at once,
// so a cap that counted openings instead of depth would refuse it wrongly.
std::string wide_array(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
  return text + "]";
}

}  // namespace

// Depth, size and every kind of error, with the text that names it.
TEST(StrictJson, CapsNestingAndNamesEachError) {
  using varnisk::core::kMaxJsonDepth;
  struct Case {
    std::string name;
    std::string text;
    // Compared as a part of the message, so the reader may add more text around it.
    std::string error;  // empty: accepted
  } cases[] = {
      {"arrays at the cap", nested_arrays(kMaxJsonDepth), ""},
      {"objects at the cap", nested_objects(kMaxJsonDepth), ""},
      {"arrays one past the cap", nested_arrays(kMaxJsonDepth + 1), "nesting deeper than 256 levels"},
      {"objects one past the cap", nested_objects(kMaxJsonDepth + 1), "nesting deeper than 256 levels"},
      {"20000 deep", nested_arrays(20000), "nesting deeper than 256 levels"},
      {"unclosed deep", std::string(20000, '['), "nesting deeper than 256 levels"},
      {"wide flat array", wide_array(100000), ""},
      {"repeated key names its path", R"({"a": [{"b": {"c": 1, "c": 2}}]})", "repeated key \"c\" in a.0.b"},
      {"repeated key at the top", R"({"c": 1, "c": 2})", "repeated key \"c\""},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark before the document"},
      {"invalid UTF-8", "[\"\xFF\"]", "ill-formed UTF-8"},
      {"trailing text", "{} x", "syntax error"},
      {"empty input", "", "unexpected end of input"},
      {"1000000 deep", nested_arrays(1000000), "nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_strict_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(doc.ok()) << c.name << ": " << (doc.ok() ? "" : doc.error());
    } else {
      // Must stop here when the document was accepted, since the next line asks for an error that
      // would not exist.
      ASSERT_FALSE(doc.ok()) << c.name;
      EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.name << ": " << doc.error();
    }
  }
}

// The path handed to the caller is built at the repeated key; a caller that names a deep
// object still gets the exact path.
TEST(StrictJson, TheDuplicatePathReachesTheCallerExactly) {
  std::vector<std::vector<std::string>> seen;
  StrictJsonOptions options;
  // Allows every repeated key and records each path it was asked about.
  options.last_duplicate_wins = [&](const std::vector<std::string>& path) {
    seen.push_back(path);
    return true;
  };
  auto doc = parse_strict_json(R"({"x": [1, {"y": {"k": 1, "k": 2}}], "k": 0, "k": 3})", options);
  ASSERT_TRUE(doc.ok()) << doc.error();
  // Array positions appear as text, so the second element of x is "1". The inner repeat is met
  // first, and the repeat at the top has an empty path.
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"x", "1", "y"}, {}}));
  EXPECT_EQ((*doc)["x"][1]["y"]["k"], 2);
  EXPECT_EQ((*doc)["k"], 3);
}

// Outside input: the library's reading (byte-order mark skipped, last key wins) with the same cap.
TEST(LenientJson, ReadsLikeTheLibraryButCapsNesting) {
  using varnisk::core::parse_json;
  // Both the byte-order mark and the repeated key would be refused by the strict reader.
  auto doc = parse_json("\xEF\xBB\xBF{\"a\": 1, \"a\": 2}");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ((*doc)["a"], 2);
  EXPECT_FALSE(parse_json("{\"a\": 1} x").ok());
  const auto deep = parse_json(nested_arrays(100000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 256 levels");
}

// The library's own reader ends a document at a NUL byte; JSON has no raw NUL anywhere, so a
// document holding one is refused by every reader here, wherever the NUL stands.
TEST(Json, ANulByteAnywhereRefusesTheDocument) {
  using namespace std::string_literals;
  using varnisk::core::parse_json;
  struct Case {
    std::string name;
    // Rows with a raw NUL use the s suffix, which keeps the full length; a plain literal would be
    // cut at its first NUL. Offsets count from 0: {"a":1} fills bytes 0 to 6, so a NUL right after
    // it is byte 7.
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"NUL and garbage after the value", "{\"a\":1}\0garbage"s, "byte 7: a NUL byte in the document"},
      {"NUL alone after the value", "{\"a\":1}\0"s, "byte 7: a NUL byte in the document"},
      {"NUL and a second document", "[1]\0[2]"s, "byte 3: a NUL byte in the document"},
      {"NUL before the value", "\0{}"s, "byte 0: a NUL byte in the document"},
      {"NUL inside a string", "[\"a\0b\"]"s, "byte 3: a NUL byte in the document"},
      {"NUL written as an escape", R"(["a\u0000b"])", ""},
      {"white space after the value", "{\"a\":1} \t\r\n", ""},
  };
  for (const auto& c : cases) {
    // Both readers must give the very same message, so each row runs twice.
    for (const bool strict : {true, false}) {
      const auto doc = strict ? parse_strict_json(c.text) : parse_json(c.text);
      const std::string where = c.name + (strict ? " (strict)" : " (outside input)");
      if (c.error.empty()) {
        EXPECT_TRUE(doc.ok()) << where << ": " << (doc.ok() ? "" : doc.error());
      } else {
        ASSERT_FALSE(doc.ok()) << where;
        EXPECT_EQ(doc.error(), c.error) << where;
      }
    }
  }
  const auto escaped = parse_json(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped.ok());
  // The escape is legal and becomes a real NUL in the value, giving a string of three characters.
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

// The repeated key a page's arguments hold, found by the same bounded reader: in document order,
// at any depth, and nothing from a document that is no JSON or nests past the cap.
TEST(Json, FirstRepeatedKeyIsReadWithTheCaps) {
  using namespace std::string_literals;
  using varnisk::core::first_repeated_key;
  struct Case {
    std::string text;
    // nullopt stands both for no repeated key and for text that could not be read. In the second
    // row the inner "k" repeats before the outer "a" does, so "k" is the answer; in the third "a"
    // comes before "c".
    std::optional<std::string> key;
  } cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":{"k":1,"k":2},"a":3})", "k"},
      {R"({"a":1,"a":2,"b":{"c":1,"c":2}})", "a"},
      {R"([{"k":1},{"k":2}])", std::nullopt},
      {"{\"k\":1}\0{\"k\":2,\"k\":3}"s, std::nullopt},
      {std::string(100000, '[') + R"({"k":1,"k":2})" + std::string(100000, ']'), std::nullopt},
      {"not json", std::nullopt},
  };
  // Only the first 80 characters go into the message, as one row is over 200000 characters long.
  for (const auto& c : cases) EXPECT_EQ(first_repeated_key(c.text), c.key) << c.text.substr(0, 80);
}
