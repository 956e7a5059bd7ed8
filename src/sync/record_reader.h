#pragma once
// Reading one record of the sync's JSON, in either of the forms the drive's reader accepts:
// an object (unknown keys skipped, a repeated key an error) or an array of the fields in
// declaration order. Errors name the field: "duplicate field `id`", "missing field `id`".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sync/json_pull.h"

namespace varnisk::sync {

struct RecordFields {
  std::initializer_list<std::string_view> names;
  std::uint32_t required = 0;  // bit i: field i must be present
};

// Calls read_field(i) for each field present; true when the record read cleanly.
template <typename ReadField>
bool read_record(JsonPull& in, const RecordFields& fields, ReadField&& read_field) {
  std::uint32_t seen = 0;
  const std::size_t count = fields.names.size();
  if (in.peek() == '[') {
    if (!in.begin_array()) return false;
    std::size_t i = 0;
    while (in.next_element()) {
      if (i >= count) return in.fail("too many fields");
      if (!read_field(i)) return false;
      seen |= 1u << i;
      ++i;
    }
  } else {
    if (!in.begin_object()) return false;
    std::string key;
    while (in.next_key(key)) {
      std::size_t i = 0;
      for (const auto& name : fields.names) {
        if (name == key) break;
        ++i;
      }
      if (i == count) {
        if (!in.skip_value()) return false;
        continue;
      }
      if (seen & (1u << i)) return in.fail("duplicate field `" + key + "`");
      if (!read_field(i)) return false;
      seen |= 1u << i;
    }
  }
  if (!in.ok()) return false;
  std::size_t i = 0;
  for (const auto& name : fields.names) {
    if ((fields.required & (1u << i)) && !(seen & (1u << i))) return in.fail("missing field `" + std::string(name) + "`");
    ++i;
  }
  return true;
}

// A text that may be null (none).
inline bool read_optional_string(JsonPull& in, std::optional<std::string>& out) {
  if (in.take_null()) {
    out.reset();
    return true;
  }
  std::string value;
  if (!in.read_string(value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace varnisk::sync
