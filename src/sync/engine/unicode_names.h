#pragma once
// The Unicode rules of file names in sync: keys are the NFC form of a path, ignore patterns
// compare under full lower-casing, and conflict copies keep only the letters and digits of
// the device name. Tables come from utf8proc.
#include <string>
#include <string_view>

namespace varnisk::sync {

// Unicode Normalization Form C; text that is not valid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);
// True when `text` is already in NFC (cheap for ASCII).
bool is_nfc(std::string_view text);

// Full lower-casing: the simple mapping of each code point, plus the one unconditional
// multi-character mapping, U+0130 to "i" U+0307, and capital sigma at the end of a word
// to the final form.
std::string full_lower(std::string_view text);

// The Unicode Alphabetic or Numeric property, as far as the general categories tell it:
// letters (L*), letter numbers (Nl), digits (Nd) and other numbers (No).
bool is_alphanumeric(char32_t c);

}  // namespace varnisk::sync
