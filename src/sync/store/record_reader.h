#pragma once
// Reading one record of the sync's JSON, in either of the forms the drive's reader accepts:
// an object (unknown keys skipped, a repeated key an error) or an array of the fields in
// declaration order. Errors name the field: "duplicate field `id`", "missing field `id`".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "sync/store/json_pull.h"
#include "sync/store/node_id.h"
#include "sync/store/sha256_text.h"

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
    std::string_view key;
    std::size_t expected = 0;  // the program writes the fields in order: try the next one first
    while (in.next_key(key)) {
      std::size_t i = expected;
      if (i >= count || fields.names.begin()[i] != key) {
        i = 0;
        for (const auto& name : fields.names) {
          if (name == key) break;
          ++i;
        }
      }
      expected = i + 1;
      if (i == count) {
        if (!in.skip_value()) return false;
        continue;
      }
      if (seen & (1u << i)) return in.fail("duplicate field `" + std::string(key) + "`");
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

// A text that may be null (none), as a std::string or a NodeId.
template <typename Text>
bool read_optional_string(JsonPull& in, std::optional<Text>& out) {
  if (in.take_null()) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (!in.read_text(text)) return false;
  out.emplace(text);
  return true;
}

// A text handed to `take` (as a view that lasts for the call), for values set through a member.
template <typename Take>
bool read_text_then(JsonPull& in, Take&& take) {
  std::string_view text;
  if (!in.read_text(text)) return false;
  take(text);
  return true;
}
// The same for a text that may be null (none).
template <typename Take>
bool read_optional_text_then(JsonPull& in, Take&& take) {
  if (in.take_null()) {
    take(std::nullopt);
    return true;
  }
  return read_text_then(in, [&](std::string_view text) { take(std::optional<std::string_view>(text)); });
}

// A text read straight into its held form (NodeId, Sha256Text) without a temporary string.
template <typename Text>
bool read_text_as(JsonPull& in, Text& out) {
  std::string_view text;
  if (!in.read_text(text)) return false;
  out.assign(text);
  return true;
}

}  // namespace varnisk::sync
