/*
 * Rebuilds a text code point by code point until the limit is reached, so a cut never splits a
 * UTF-8 sequence.
 */
#include "meetings/text_limits.h"

#include "core/text.h"

namespace varnisk::meetings {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::string kept;
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos < text.size() && taken < count) {
    const std::size_t start = pos;
    const char32_t c = core::next_code_point(text, pos);
    if (is_control(c)) continue;
    const bool stray_byte = pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80;
    kept.append(stray_byte ? std::string_view("\xEF\xBF\xBD") : text.substr(start, pos - start));
    ++taken;
  }
  // Trimming comes after counting, so the result may be shorter: "ab cd" with count 3 gives "ab".
  return std::string(core::trim_unicode_white_space(kept));
}

}  // namespace varnisk::meetings
