/*
 * Two tables drive the checks: strict decoding must return exact bytes for canonical text and
 * nothing for the rest, and encoding must give the padded standard form and the unpadded URL form.
 * Each encoded row is also decoded again, which ties the encoder to the strict decoder.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

TEST(Base64, OnlyTheCanonicalFormDecodes) {
  struct Case {
    std::string_view text;
    // nullopt means refused, which is not the same as the empty string that empty text decodes to.
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg", std::nullopt},         // padding left out
      {"Zg=", std::nullopt},        // padding short
      {"Zh==", std::nullopt},       // bits after the data not zero
      {"Zm9=", std::nullopt},       // the same with one pad
      {"Zm9v\n", std::nullopt},     // white space
      {"Zm 9v", std::nullopt},
      {"Zm9v====", std::nullopt},   // a block of padding
      {"Zg==Zg==", std::nullopt},   // data after padding
      {"-_-_", std::nullopt},       // the URL alphabet
      {"data:image/png;base64,Zg==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesInBothAlphabets) {
  struct Case {
    std::string bytes;
    std::string standard;
    // Worked row: fb ef is 16 bits, split as 62, 62 and 1111 filled up with two zeros to 60, which
    // gives "++8=" or "--8".
    std::string url_unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"hello", "aGVsbG8=", "aGVsbG8"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xef", "++8=", "--8"},
      {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(base64url_encode_unpadded(c.bytes), c.url_unpadded) << c.standard;
    EXPECT_EQ(base64_decode_strict(c.standard), c.bytes) << c.standard;
  }
}

}  // namespace
}  // namespace varnisk::core
