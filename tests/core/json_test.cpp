#include <gtest/gtest.h>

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
  options.last_duplicate_wins = [](const std::vector<std::string>& path) {
    return path == std::vector<std::string>{"notifications", "modules"};
  };
  auto doc = parse_strict_json(R"({"notifications": {"modules": {"chat": true, "chat": false}}})", options);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ((*doc)["notifications"]["modules"]["chat"], false);
  EXPECT_FALSE(parse_strict_json(R"({"notifications": {"enabled": true, "enabled": false}})", options).ok());
}

TEST(StrictJson, KeepsIntegerAndFloatApart) {
  auto doc = parse_strict_json(R"({"i": 5, "n": -1, "f": 5.0})");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE((*doc)["i"].is_number_unsigned());
  EXPECT_TRUE((*doc)["n"].is_number_integer());
  EXPECT_TRUE((*doc)["f"].is_number_float());
}
