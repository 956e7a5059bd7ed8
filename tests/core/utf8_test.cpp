#include <gtest/gtest.h>

#include "core/utf8.h"

namespace varnisk::core {
namespace {

TEST(Utf8, ReplacesEveryInvalidByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "abc", "abc"},
      {"two to four bytes", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut off at the end", "a\xE2\x82", "a" + fffd + fffd},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.name;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
  }
}

}  // namespace
}  // namespace varnisk::core
