/*
 * Normalizes, lower-cases and classifies Unicode text, with character data from utf8proc.
 * Normalization and lower-casing first test for pure ASCII and then skip the tables. Other text is
 * either composed by utf8proc in one call, or decoded into code points and mapped one by one,
 * since a capital sigma depends on its neighbours. Malformed UTF-8 is no error: its bytes survive
 * both paths. The functions share no mutable state and need no call order.
 */
#include "sync/engine/unicode_names.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "core/text.h"

namespace varnisk::sync {
namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

struct FreeDeleter {
  // utf8proc_map allocates its result with malloc, so it must go back through free, not delete.
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

bool is_cased(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
  // Marks such as the apostrophe (0x27) and full stop (0x2E) are punctuation, which the categories
  // below do not cover, so they are matched by value.
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF: case 0xB4: case 0xB7:
    case 0xB8: case 0x387: case 0x55F: case 0x5F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
    case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Capital sigma at the end of a word lower-cases to the final form: a cased letter comes
// before it and none after it (case-ignorable characters in between do not count).
bool is_final_sigma(const std::u32string& text, std::size_t at) {
  std::size_t i = at;
  bool before = false;
  while (i > 0) {
    const char32_t c = text[--i];
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  if (!before) return false;
  for (std::size_t j = at + 1; j < text.size(); ++j) {
    if (is_case_ignorable(text[j])) continue;
    return !is_cased(text[j]);
  }
  // Only ignorable characters followed, or none: in "ΟΔΟΣ" the sigma at index 3 has a cased letter
  // before it and becomes U+03C2.
  return true;
}

}  // namespace

std::string nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  utf8proc_uint8_t* raw = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &raw,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
  // A negative count is a utf8proc error code, such as for invalid UTF-8, and must not reach the
  // size cast below.
  if (n < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

// Malformed text counts as NFC, because nfc returns it unchanged.
bool is_nfc(std::string_view text) { return is_ascii(text) || nfc(text) == text; }

std::string full_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  // Stray bytes stay as they are; they are kept as markers outside the code point range.
  constexpr char32_t kStray = 0x110000;
  std::u32string points;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = core::next_code_point(text, pos);
    // A U+FFFD really present in the text is valid UTF-8 and stays a code point; only a failed
    // decode becomes a marker.
    if (c == 0xFFFD && !core::is_valid_utf8(text.substr(start, pos - start))) {
      points.push_back(kStray + static_cast<unsigned char>(text[start]));
      continue;
    }
    points.push_back(c);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    // Markers turn back into their byte before any mapping: 0xFF was stored as 0x1100FF.
    if (c >= kStray) out.push_back(static_cast<char>(c - kStray));
    else if (c == 0x130) out.append("i\xCC\x87");
    else if (c == 0x3A3) core::append_utf8(out, is_final_sigma(points, i) ? 0x3C2 : 0x3C3);
    else core::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

// Combining marks give false, so a decomposed "é" is a letter followed by a non-letter, U+0301.
bool is_alphanumeric(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace varnisk::sync
