// The text toolkit on one table: every row is read by each helper, so the helpers
// agree on what a code point, an invalid byte and white space are.
#include "core/text.h"

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

struct Case {
  const char* name;
  std::string in;
  std::string valid;       // to_valid_utf8
  std::size_t code_points;  // count_code_points
  std::string first_two;    // first_code_points(in, 2)
  std::string trimmed;      // trim_unicode_white_space
  std::vector<std::string> words;  // split_unicode_white_space
  std::string ascii_trimmed;       // trim_ascii_white_space
};

TEST(Text, OneDecoderForEveryHelper) {
  const std::string cjk_space = "\xE3\x80\x80", nbsp = "\xC2\xA0", nel = "\xC2\x85", line_sep = "\xE2\x80\xA8";
  const std::string emoji = "\xF0\x9F\x98\x80", euro = "\xE2\x82\xAC", c_cedilla = "\xC3\xA7";
  const std::string overlong_space = "\xC0\xA0";
  const Case cases[] = {
      {"ascii", "  Abc d ", "  Abc d ", 8, "  ", "Abc d", {"Abc", "d"}, "Abc d"},
      {"two to four bytes", c_cedilla + euro + emoji, c_cedilla + euro + emoji, 3, c_cedilla + euro,
       c_cedilla + euro + emoji, {c_cedilla + euro + emoji}, c_cedilla + euro + emoji},
      {"stray continuation", "a\x80z", "a" + fffd + "z", 3, "a\x80", "a\x80z", {"a\x80z"}, "a\x80z"},
      {"overlong slash", "\xC0\xAF", fffd + fffd, 2, "\xC0\xAF", "\xC0\xAF", {"\xC0\xAF"}, "\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd, 3, "\xE0\x80", "\xE0\x80\xAF", {"\xE0\x80\xAF"},
       "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, 3, "\xED\xA0", "\xED\xA0\x80", {"\xED\xA0\x80"},
       "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 4, "\xF4\x90", "\xF4\x90\x80\x80",
       {"\xF4\x90\x80\x80"}, "\xF4\x90\x80\x80"},
      {"cut off at the end", "a\xE2\x82", "a" + fffd + fffd, 3, "a\xE2", "a\xE2\x82", {"a\xE2\x82"}, "a\xE2\x82"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF",
       {"\xF4\x8F\xBF\xBF"}, "\xF4\x8F\xBF\xBF"},
      {"Unicode white space", cjk_space + nbsp + "x y" + line_sep, cjk_space + nbsp + "x y" + line_sep, 6,
       cjk_space + nbsp, "x y", {"x", "y"}, cjk_space + nbsp + "x y" + line_sep},
      {"a malformed space is not a space", overlong_space + "x" + overlong_space, fffd + fffd + "x" + fffd + fffd, 5,
       overlong_space, overlong_space + "x" + overlong_space, {overlong_space + "x" + overlong_space},
       overlong_space + "x" + overlong_space},
      {"ASCII white space only", " \t\n\v\f\r", " \t\n\v\f\r", 6, " \t", "", {}, ""},
      {"next line and tab", nel + "\tA" + nel, nel + "\tA" + nel, 4, nel + "\t", "A", {"A"}, nel + "\tA" + nel},
      {"empty", "", "", 0, "", "", {}, ""},
      {"ASCII ends around inner white space", "a" + nbsp + "\x80 b", "a" + nbsp + fffd + " b", 5, "a" + nbsp,
       "a" + nbsp + "\x80 b", {"a", "\x80", "b"}, "a" + nbsp + "\x80 b"},
      {"one ASCII letter", "x", "x", 1, "x", "x", {"x"}, "x"},
      {"ASCII start, white space end", "x" + line_sep, "x" + line_sep, 2, "x" + line_sep, "x", {"x"}, "x" + line_sep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.valid) << c.name;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.valid) << c.name;
    EXPECT_EQ(count_code_points(c.in), c.code_points) << c.name;
    EXPECT_EQ(first_code_points(c.in, 2), c.first_two) << c.name;
    EXPECT_EQ(trim_unicode_white_space(c.in), c.trimmed) << c.name;
    const auto words = split_unicode_white_space(c.in);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.name;
    EXPECT_EQ(trim_ascii_white_space(c.in), c.ascii_trimmed) << c.name;
  }
  EXPECT_EQ(ascii_lower("ÇAbC-Ş\xC0"), "Çabc-Ş\xC0");
  // The bidirectional controls that reorder what follows them, and their neighbours.
  for (unsigned c : {0x202A, 0x202E, 0x2066, 0x2069}) {
    EXPECT_TRUE(is_bidi_override_or_isolate(c)) << std::hex << c;
  }
  for (unsigned c : {0x200E, 0x2029, 0x202F, 0x2065, 0x206A}) {
    EXPECT_FALSE(is_bidi_override_or_isolate(c)) << std::hex << c;
  }
  // A cut-off sequence is replaced as one piece where a decoder keeps going (the maximal subpart).
  EXPECT_EQ(utf8_invalid_length("\xE2\x82z", 0), 2u);
  EXPECT_EQ(utf8_invalid_length("\xE0\x80", 0), 1u);
  EXPECT_EQ(utf8_invalid_length("\x80", 0), 1u);
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(emoji + "\xFF", pos), U'\U0001F600');
  EXPECT_EQ(next_code_point(emoji + "\xFF", pos), U'\uFFFD');
  EXPECT_EQ(pos, 5u);
}

TEST(Text, HexDigitValue) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'%', -1}, {'\0', -1}, {'\xC3', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

TEST(Text, AppendUtf8WritesWhatTheDecoderReads) {
  struct Case {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {U'\0', std::string(1, '\0')},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE7, "\xC3\xA7"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, fffd},  // surrogates are no characters
      {0xDFFF, fffd},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, fffd},  // past the last code point
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.c);
    std::size_t pos = 1;
    if (c.bytes != fffd) {
      EXPECT_EQ(next_code_point(out, pos), c.c) << std::hex << static_cast<unsigned>(c.c);
    }
  }
}

}  // namespace
}  // namespace varnisk::core
