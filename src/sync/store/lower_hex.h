#pragma once
// Lower-case hex digits read in bulk: the compact forms of the pair state's digests and
// node ids are decoded from every such text the state file holds. Upper case is refused, so a
// text kept in compact form is written back as the very text read.
#include <string_view>

#include "core/short_hash.h"

namespace varnisk::sync::lower_hex {

// Writes the bytes of `digits` (an even count of lower-case hex digits) to `out`; false when
// any is not one (`out` then holds garbage).
inline bool decode(std::string_view digits, unsigned char* out) {
  for (const char c : digits)
    if (c >= 'A' && c <= 'F') return false;
  return core::hex_to_bytes(digits, out);
}

}  // namespace varnisk::sync::lower_hex
