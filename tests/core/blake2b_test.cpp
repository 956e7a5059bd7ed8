/*
 * Known digests check two output lengths of BLAKE2b, each computed from text handed over in one or
 * several pieces. The pieces go through update in order and finish_hex then gives the hex text, so
 * the result must depend on the joined bytes and not on where they were cut. The cuts around the
 * 128-byte block are the ones most likely to show a buffering mistake.
 */
#include "core/blake2b.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnisk::core {
namespace {

// Makes a fresh digest for each call, so no state passes from one row to the next. An empty list
// finishes without a single update and must match a list holding one empty piece.
std::string blake2b_of(const std::vector<std::string_view>& pieces) {
  Blake2b256 digest;
  for (const auto piece : pieces) digest.update(piece);
  return digest.finish_hex();
}

TEST(Blake2b256, KnownAnswersInAnySplit) {
  constexpr std::string_view kFox = "The quick brown fox jumps over the lazy dog";
  const std::string fox = "01718cec35cd3d796dd00020e0bfecb473ad23457d063b75eff29c0ffa2e58a9";
  // 200 bytes: past BLAKE2b's 128-byte block, so a split can fall on either side of it.
  const std::string long_text(200, 'a');
  const std::string long_digest = "6b6e59aaf00eb730cf93de53560846722184bbd92f8368c21ffa95380c2f9fe6";
  struct Case {
    // These are views into kFox, string literals and long_text, so long_text must outlive the loop
    // and stay unmodified.
    std::vector<std::string_view> pieces;
    std::string hex;
  } cases[] = {
      {{}, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {{""}, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {{"abc"}, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {{"a", "", "bc"}, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {{kFox}, fox},
      {{long_text}, long_digest},
      {{kFox.substr(0, 4), kFox.substr(4)}, fox},
      {{kFox.substr(0, 1), kFox.substr(1, 20), kFox.substr(21, 21), kFox.substr(42)}, fox},
      {{std::string_view(long_text).substr(0, 128), std::string_view(long_text).substr(128)}, long_digest},
      {{std::string_view(long_text).substr(0, 127), std::string_view(long_text).substr(127)}, long_digest},
      {{std::string_view(long_text).substr(0, 129), std::string_view(long_text).substr(129)}, long_digest},
  };
  // Failures are labelled with the row's index, since a row has no name.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(blake2b_of(cases[i].pieces), cases[i].hex) << i;
}

// The long form, which seals the state file, from the same code: its own answers, split or not.
TEST(Blake2b512, KnownAnswersInAnySplit) {
  // 128 hex digits, for 64 bytes of output.
  const std::string abc =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  const std::string long_text(200, 'a');
  const std::string long_digest =
      "932355851d75f09c18646a9da87c25e055bc57f113121ad1ec63d45e7a1d62ab9133f8b7d1d7de9e0afa784eb6a8a11d78683013d0a672611f17668d9577d209";
  struct Case {
    std::vector<std::string_view> pieces;
    std::string hex;
  } cases[] = {
      {{"abc"}, abc},
      {{"ab", "c"}, abc},
      {{long_text}, long_digest},
      {{std::string_view(long_text).substr(0, 128), std::string_view(long_text).substr(128)}, long_digest},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Built here because blake2b_of is tied to the 256-bit type.
    Blake2b512 digest;
    for (const auto piece : cases[i].pieces) digest.update(piece);
    EXPECT_EQ(digest.finish_hex(), cases[i].hex) << i;
  }
}

}  // namespace
}  // namespace varnisk::core
