/*
 * Decodes, checks, repairs and cuts UTF-8, and builds the white space, ASCII and errno helpers on
 * top. lead_of() and matching_prefix() hold the sequence rules; utf8_sequence_length() turns them
 * into a yes or no, and next_code_point() decodes with it. Counting, cutting, trimming and
 * splitting all step through next_code_point(), so they agree on where a character ends, even in
 * malformed text.
 */
#include "core/text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace varnisk::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a first byte promises: the sequence length and the limits for the second byte, the one
// place where overlong forms, surrogates and values above U+10FFFF can be told apart.
struct Lead {
  std::size_t length = 0;                  // 0: not a lead byte
  std::uint8_t low = 0x80, high = 0xBF;    // allowed range of the second byte
};

Lead lead_of(std::uint8_t byte) {
  if (byte < 0x80) return {1};
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would encode
  // a surrogate (U+D800 is ED A0 80).
  if (byte >= 0xE0 && byte <= 0xEF) return {3, std::uint8_t(byte == 0xE0 ? 0xA0 : 0x80), std::uint8_t(byte == 0xED ? 0x9F : 0xBF)};
  // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
  // U+10FFFF.
  if (byte >= 0xF0 && byte <= 0xF4) return {4, std::uint8_t(byte == 0xF0 ? 0x90 : 0x80), std::uint8_t(byte == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

// How many bytes from `pos` on follow the sequence rules, at most the lead's length.
std::size_t matching_prefix(std::string_view text, std::size_t pos, const Lead& lead) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t n = 1;
  for (; n < lead.length && pos + n < text.size(); ++n) {
    // Only the second byte has limits that depend on the lead; later ones are plain continuation
    // bytes, 0x80 to 0xBF.
    const std::uint8_t low = n == 1 ? lead.low : 0x80, high = n == 1 ? lead.high : 0xBF;
    if (byte(pos + n) < low || byte(pos + n) > high) break;
  }
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const Lead lead = lead_of(static_cast<std::uint8_t>(text[pos]));
  if (lead.length == 0) return 0;
  return matching_prefix(text, pos, lead) == lead.length ? lead.length : 0;
}

std::size_t utf8_invalid_length(std::string_view text, std::size_t pos) {
  const Lead lead = lead_of(static_cast<std::uint8_t>(text[pos]));
  // E2 82 at the end of a text gives 2, one unit to replace, whereas to_valid_utf8() replaces
  // those two bytes one by one.
  return lead.length == 0 ? 1 : matching_prefix(text, pos, lead);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t length = utf8_sequence_length(text, pos);
  if (length == 0) {
    ++pos;
    return 0xFFFD;
  }
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  // The shift leaves just the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // C3 A9 that is 3, then 3 << 6 | 0x29 = U+00E9.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3F);
  pos += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t length = utf8_sequence_length(text, pos)) {
      out.append(text.substr(pos, length));
      pos += length;
    } else {
      out.append(kReplacement);
      ++pos;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Everything from U+D800 up is bad unless it lies in U+E000..U+10FFFF. Replacing it first keeps
  // the branches below to encodable values.
  if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = 0xFFFD;
  const auto byte = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  // No step is needed in the loop header: next_code_point() moves `pos` by at least one byte, even
  // on malformed input.
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)next_code_point(text, pos);
  return count;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen) (void)next_code_point(text, pos);
  // `pos` stands on a character boundary, so the cut never splits a valid sequence.
  return std::string(text.substr(0, pos));
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_bidi_override_or_isolate(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::string_view trim_unicode_white_space(std::string_view text) {
  // An ASCII byte is always a code point of its own, so a text that starts and ends with one that
  // is no white space is its own trim, without decoding (host names nearly always are).
  const auto ascii_non_space = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !is_unicode_white_space(static_cast<unsigned char>(c));
  };
  if (!text.empty() && ascii_non_space(text.front()) && ascii_non_space(text.back())) return text;
  // These start values mean "nothing found yet"; if they survive, as with an empty or all-space
  // text, begin < end fails and the result is empty.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_unicode_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = start;
      // Moves on with every non-space character, so inner spaces stay and only the trailing run is
      // left out.
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_unicode_white_space(next_code_point(text, pos))) {
      // Only the first space after a word ends it; further ones find `start` unset, so "a  b"
      // gives two words and no empty one.
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // The last search must succeed, since a non-space character was found above. For " ab " the
  // positions are 1 and 2, a length of 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::string system_error_text(int code) { return std::strerror(code); }

std::string errno_text(std::string_view what) {
  // Read before any string is built, because an allocation may change errno.
  const int code = errno;
  return std::string(what) + ": " + system_error_text(code);
}

}  // namespace varnisk::core
