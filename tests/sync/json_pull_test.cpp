// The store's JSON: what the writer makes of every kind of text and value (and that the reader
// gives the same text back), and the limits of a text read as a stream, in pieces, that refuse a
// file before its tokens cost more than a fixed window.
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

// Text is looked at eight bytes at a time: a byte that is not UTF-8 is refused wherever it stands
// before the closing quote, and a quote wherever it stands ends the text.
TEST(JsonPull, ReadsAByteThatIsNotUtf8AndTheQuoteWhereverTheyStandInAWord) {
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::size_t length = at + 1; length <= 17; ++length) {
      std::string text(length, 'a');
      text[at] = '\xFF';
      const std::string bad_json = "\"" + text + "\"";
      JsonPull bad(bad_json);
      std::string_view read;
      EXPECT_FALSE(bad.read_text(read)) << at << " of " << length;
      EXPECT_NE(bad.error().find("invalid UTF-8"), std::string::npos) << bad.error();
      text[at] = 'b';
      const std::string good_json = "\"" + text + "\" ";
      JsonPull good(good_json);
      EXPECT_TRUE(good.read_text(read) && good.finish()) << at << " of " << length << ": " << good.error();
      EXPECT_EQ(read, text);
    }
  }
}

struct ShapeCase {
  const char* name;
  std::string text;
  const char* refused;  // in the error; empty: taken
};

// Hands a text on in pieces of a given size, as a file is read.
class PieceSource final : public JsonSource {
 public:
  PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  bool read_more(std::string& buffer) override {
    const std::string_view next = text_.substr(at_, piece_);
    buffer.append(next);
    at_ += next.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Eight bytes of text and four members at the most.
constexpr JsonShapeLimits kSmall{8, 4};

std::string nested(std::size_t depth) { return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

// One object read as a stream: its limits hold for every token, whatever the pieces it comes in.
TEST(JsonPull, ReadsAStreamedObjectWithinTheLimitsInPiecesOfAnySize) {
  const ShapeCase cases[] = {
      {"an empty object", "{}", ""},
      {"white space around", " \n{ \"a\" : 1 }\t", ""},
      {"every kind of value", R"({"a":[-0.5e+3,true,false,null],"b":{"c":[[],{}]},"d":"x"})", ""},
      {"escapes", R"({"a":"\"\\\/\b","b":"\f\n\r\t","c":"\u00e7","d":"\u20ac"})", ""},
      {"a text at the limit", R"({"12345678":"12345678"})", ""},
      {"a number at the limit", R"({"a":-1234567})", ""},
      {"members at the limit", R"({"a":[1,2,3,4],"b":0,"c":0,"d":0})", ""},
      {"white space at the limit", "{" + std::string(8, ' ') + "}", ""},
      {"nested as deep as the reader reads", nested(256), ""},
      {"not an object", "[]", "byte 0: expected '{'"},
      {"zeros", std::string(4, '\0'), "byte 0: expected '{'"},
      {"nothing", "", "byte 0: the text ends before its value does"},
      {"an open object", R"({"a":1)", "the text ends before its value does"},
      {"an unterminated key", R"({"abc)", "byte 5: unterminated string"},
      {"a text over the limit", R"({"a":"123456789"})", "byte 14: a text longer than 8 bytes"},
      {"a key over the limit", R"({"123456789":1})", "a text longer than 8 bytes"},
      {"escapes over the limit", R"({"a":"\n\n\n\n\n"})", "a text longer than 8 bytes"},
      {"a number over the limit", R"({"a":123456789})", "a number longer than 8 bytes"},
      {"white space over the limit", "{" + std::string(9, ' ') + "}", "white space longer than 8 bytes"},
      {"an array over the members", R"({"a":[1,2,3,4,5]})", "more than 4 members"},
      {"an object over the members", R"({"a":0,"b":0,"c":0,"d":0,"e":0})", "more than 4 members"},
      {"nested too deep", nested(257), "nested too deep"},
      {"a control character", "{\"a\":\"1\n\"}", "control character in string"},
      {"an unknown escape", R"({"a":"\q"})", "unknown escape"},
      {"a bad hex escape", R"({"a":"\u00g0"})", "bad \\u escape"},
      {"a leading zero", R"({"a":01})", "expected ','"},
      {"a bare minus", R"({"a":-})", "malformed number"},
      {"a bare fraction", R"({"a":1.})", "malformed number"},
      {"a bare exponent", R"({"a":1e+})", "malformed number"},
      {"a broken literal", R"({"a":tru})", "expected a value"},
      {"a comma before the end", R"({"a":1,})", "expected a key"},
      {"no colon", R"({"a" 1})", "expected ':'"},
      {"the wrong bracket", R"({"a":1])", "expected ','"},
      {"text after the value", R"({"a":1} x)", "text after the value"},
  };
  for (const auto& row : cases) {
    for (const std::size_t piece : {row.text.size() + 1, std::size_t{1}, std::size_t{7}}) {
      PieceSource source(row.text, piece);
      JsonPull in(source, kSmall);
      bool taken = in.begin_object();
      for (std::string_view key; taken && in.next_key(key);) taken = in.skip_value();
      taken = taken && in.finish();
      EXPECT_EQ(taken, std::string_view(row.refused).empty()) << row.name << " in pieces of " << piece << ": " << in.error();
      EXPECT_NE(in.error().find(row.refused), std::string::npos) << row.name << ": " << in.error();
    }
  }
}

// The reading goes on from a later byte as from a value read up to there: beyond what is at hand
// (a text of more than a mebibyte), within it, or in a text held whole; never back, never past the end.
TEST(JsonPull, SkipsAheadAsIfItHadReadTheValuesBetween) {
  std::string text = R"({"a":[)";
  for (int i = 0; i < 700000; ++i) text += i ? ",1" : "1";
  text += R"(],"b":2})";
  const std::uint64_t after_a = text.find(R"(],"b")") + 1;
  const JsonShapeLimits limits{8, 1 << 20};
  for (const std::size_t piece : {std::size_t{0}, std::size_t{7}, std::size_t{1} << 20}) {
    PieceSource source(text, piece);
    JsonPull in = piece == 0 ? JsonPull(text, limits) : JsonPull(source, limits);
    std::string_view key;
    ASSERT_TRUE(in.begin_object() && in.next_key(key)) << in.error();
    const std::uint64_t at_a = in.offset();
    EXPECT_EQ(at_a, 5u);
    ASSERT_TRUE(in.skip_to(after_a)) << piece << ": " << in.error();
    EXPECT_EQ(in.offset(), after_a);
    std::uint64_t b = 0;
    ASSERT_TRUE(in.next_key(key) && key == "b" && in.read_u64(b)) << piece << ": " << in.error();
    EXPECT_EQ(b, 2u);
    EXPECT_TRUE(!in.next_key(key) && in.finish()) << piece << ": " << in.error();
    EXPECT_FALSE(in.skip_to(at_a));
    EXPECT_NE(in.error().find("a skip back"), std::string::npos) << in.error();
  }
  for (const std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
    PieceSource source(text, piece);
    JsonPull in = piece == 0 ? JsonPull(text, limits) : JsonPull(source, limits);
    EXPECT_FALSE(in.begin_object() && in.skip_to(text.size() + 1)) << piece;
    EXPECT_NE(in.error().find("the text ends before its value does"), std::string::npos) << in.error();
  }
}

// A text is decoded within its own limit, whatever its escapes took to write it.
TEST(JsonPull, ADecodedTextKeepsWithinItsLimit) {
  const JsonShapeLimits limits{48, 4, 8};
  for (const auto& [text, taken] : std::initializer_list<std::pair<std::string, bool>>{
           {R"("12345678")", true},
           {R"("123456789")", false},
           {R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008")", true},
           {R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\n")", false},
       }) {
    PieceSource source(text, 3);
    JsonPull in(source, limits);
    std::string read;
    EXPECT_EQ(in.read_string(read) && in.finish(), taken) << text << ": " << in.error();
  }
}

}  // namespace
}  // namespace varnisk::sync
