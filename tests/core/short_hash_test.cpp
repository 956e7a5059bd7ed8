#include "core/short_hash.h"

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

TEST(ShortHash, Sha256PrefixesAsLowerHex) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"
  struct Case {
    std::size_t bytes;
    std::string hex;
  } cases[] = {{0, ""}, {6, abc.substr(0, 12)}, {8, "ba7816bf8f01cfea"}, {16, abc.substr(0, 32)}, {32, abc}, {40, abc}};
  for (const auto& c : cases) EXPECT_EQ(sha256_hex_prefix("abc", c.bytes), c.hex) << c.bytes;
  EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(short_sha256_hex(""), "e3b0c44298fc1c14");
}

TEST(ShortHash, HexBothWays) {
  struct Case {
    std::string bytes;
    std::string lower;
  } cases[] = {
      {"", ""}, {"AB", "4142"}, {std::string("\0\x0f\xf0\xff", 4), "000ff0ff"}, {"\x9a\xbc", "9abc"},
  };
  for (const auto& c : cases) {
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(lower_hex(bytes), c.lower) << c.lower;
    EXPECT_EQ(hex_to_bytes(c.lower), c.bytes) << c.lower;
  }
  // Upper case reads too; odd lengths and other characters read as nothing.
  struct Bad {
    const char* hex;
    std::string bytes;
  } reads[] = {{"9ABC", "\x9a\xbc"}, {"4142", "AB"}, {"4g", ""}, {"414", ""}, {"41 2", ""}, {"0x41", ""}};
  for (const auto& r : reads) EXPECT_EQ(hex_to_bytes(r.hex), r.bytes) << r.hex;
}

}  // namespace
}  // namespace varnisk::core
