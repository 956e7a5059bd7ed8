// The store's JSON: what the writer makes of every kind of text and value, and that the reader
// gives the same text back.
#include "sync/store/json_pull.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/text.h"

namespace varnisk::sync {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

struct TextCase {
  const char* name;
  std::string text;
  std::string json;
};

TEST(JsonWriter, WritesEveryTextAsAStringThatReadsBack) {
  const TextCase cases[] = {
      {"plain", "d/a.txt", R"("d/a.txt")"},
      {"quote and backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"named control characters", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"non-ascii", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a stray byte", "a\xFFz", "\"a" + fffd + "z\""},
      {"a sequence cut off", "a\xE2\x82", "\"a" + fffd + fffd + "\""},
      {"invalid and escaped", "\xC0\xAF\n\"", "\"" + fffd + fffd + "\\n\\\"\""},
      {"empty", "", R"("")"},
  };
  for (const auto& row : cases) {
    std::string out;
    JsonWriter(out).text(row.text);
    EXPECT_EQ(out, row.json) << row.name;
    JsonPull in(out);
    std::string back;
    EXPECT_TRUE(in.read_string(back) && in.finish()) << row.name << ": " << in.error();
    EXPECT_EQ(back, core::to_valid_utf8(row.text)) << row.name;
  }
}

TEST(JsonWriter, PutsTheCommasAndColonsOfNestedValues) {
  std::string out;
  JsonWriter json(out);
  json.begin_object().key("a").begin_array().end_array().key("b").begin_object().end_object();
  json.key("c").begin_array().u64(0).i64(std::numeric_limits<std::int64_t>::min());
  json.u64(std::numeric_limits<std::uint64_t>::max()).end_array();
  json.key("d").begin_object().text_key("x\"y").boolean(true).text_key("").boolean(false).end_object();
  json.key("e").null().key("f").begin_array();
  for (int i = 1; i <= 2; ++i) json.begin_array().i64(-i).text(i == 1 ? "s" : "t").end_array();
  json.end_array().key("g").begin_object().key_from([](std::string& text) { text.append(R"("k")"); });
  json.value().append("7");
  json.end_object().end_object();
  EXPECT_EQ(out, R"({"a":[],"b":{},"c":[0,-9223372036854775808,18446744073709551615],"d":{"x\"y":true,"":false},)"
                 R"("e":null,"f":[[-1,"s"],[-2,"t"]],"g":{"k":7}})");
}

}  // namespace
}  // namespace varnisk::sync
