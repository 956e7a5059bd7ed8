/*
 * Walks UTF-8 text one code point at a time to split it at Unicode white space, trim it or cut it
 * to a number of characters. decode_at gives each step its code point and byte length, at least 1,
 * so the loops always move on. Splitting and trimming return views into the caller's text, which
 * must outlive them; cut_chars returns a copy.
 */
#include "pac/pac_text.h"

namespace varnisk::pac {
namespace {

// Length of the UTF-8 sequence at `text[i]` and its code point; a stray byte counts as one character.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so nothing is read past
  // the end.
  if (i + len > text.size()) len = 1;
  if (len == 1) {
    cp = b;
    return 1;
  }
  // The shift keeps just the payload bits of the lead byte: for C3 A9 the mask is 0x1F, leaving 3,
  // and the next byte makes it 0xE9.
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, i, cp);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_unicode_space(std::string_view text) {
  auto words = split_unicode_space(text);
  if (words.empty()) return {};
  // The words are views into one buffer, so the span from first to last keeps the inner white
  // space as it was.
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string cut_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    char32_t cp = 0;
    i += decode_at(text, i, cp);
  }
  return std::string(text.substr(0, i));
}

}  // namespace varnisk::pac
