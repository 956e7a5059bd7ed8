/*
 * Reads typed fields out of one JSON object and remembers the first error with its key path. The
 * getters look keys up through raw(), which finds nothing once an error is held, so a caller can
 * read all fields in a row and ask status() once at the end. A getter writes its output only when
 * the value fits; a missing key leaves the output as it was, so defaults set beforehand survive,
 * and is an error only through require().
 */
#include "core/json_fields.h"

#include <limits>

namespace varnisk::core {

std::optional<std::uint64_t> json_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached for numbers stored as signed, which may still be zero or more, as when a document is
  // built from an int. Floating-point numbers fit neither test, so 1.0 gives none.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const Json& value) {
  std::optional<std::uint64_t> wide = json_u64(value);
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*wide);
}

std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    std::uint64_t v = value.get<std::uint64_t>();
    // Without this check 9223372036854775808, one above the signed maximum, would turn negative in
    // the cast.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

FieldReader::FieldReader(const Json& value, std::string where) : object_(value), where_(std::move(where)) {
  if (!object_.is_object()) error_ = (where_.empty() ? std::string("document") : where_) + ": expected an object";
}

// Key "width" read at "window" is reported as "window.width"; at the root it is just "width".
std::string FieldReader::path_of(std::string_view key) const {
  return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
}

Status FieldReader::status() const {
  if (ok()) return {};
  return fail(error_);
}

void FieldReader::reject(std::string_view key, std::string_view why) {
  // Later errors are dropped, so the report names the first fault met.
  if (ok()) error_ = path_of(key) + ": " + std::string(why);
}

// A key holding null counts as present here; refusing null is left to the getter that follows.
void FieldReader::require(std::string_view key) {
  if (ok() && !object_.contains(key)) reject(key, "missing");
}

// Copied without a prefix: the nested reader's text already starts with its own `where`.
void FieldReader::adopt(const FieldReader& nested) {
  if (ok() && !nested.ok()) error_ = nested.error_;
}

const Json* FieldReader::raw(std::string_view key) {
  if (!ok()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// A null pointer has three causes: the key is missing, the value is null (`was_null` is set), or
// the type is wrong (an error is recorded). Callers that treat null specially must look at
// `was_null`.
const Json* FieldReader::find_nullable(std::string_view key, const char* wanted,
                                       bool (Json::*is_type)() const noexcept, bool& was_null) {
  was_null = false;
  const Json* value = raw(key);
  if (!value) return nullptr;
  if (value->is_null()) {
    was_null = true;
    return nullptr;
  }
  if (!((*value).*is_type)()) {
    reject(key, std::string("expected ") + wanted);
    return nullptr;
  }
  return value;
}

const Json* FieldReader::find(std::string_view key, const char* wanted, bool (Json::*is_type)() const noexcept) {
  bool was_null = false;
  const Json* value = find_nullable(key, wanted, is_type, was_null);
  if (was_null) reject(key, std::string("expected ") + wanted + ", not null");
  return value;
}

void FieldReader::text(std::string_view key, std::string& out) {
  if (const Json* value = find(key, "a string", &Json::is_string)) out = value->get<std::string>();
}

// When the key is missing, the error from require() makes text() do nothing, so "missing" is what
// gets reported.
void FieldReader::required_text(std::string_view key, std::string& out) {
  require(key);
  text(key, out);
}

// Null clears the output, while a missing key or a wrong type leaves it alone.
void FieldReader::optional_text(std::string_view key, std::optional<std::string>& out) {
  bool was_null = false;
  if (const Json* value = find_nullable(key, "a string", &Json::is_string, was_null)) {
    out = value->get<std::string>();
  } else if (was_null) {
    out.reset();
  }
}

void FieldReader::boolean(std::string_view key, bool& out) {
  if (const Json* value = find(key, "a boolean", &Json::is_boolean)) out = value->get<bool>();
}

void FieldReader::optional_boolean(std::string_view key, std::optional<bool>& out) {
  bool was_null = false;
  if (const Json* value = find_nullable(key, "a boolean", &Json::is_boolean, was_null)) {
    out = value->get<bool>();
  } else if (was_null) {
    out.reset();
  }
}

// The type test lets any number through and `convert` then refuses what doesn't fit, so 1.5, -1
// and 4294967296 all get the same message from u32().
template <typename Number>
std::optional<Number> FieldReader::integer(std::string_view key, std::optional<Number> (*convert)(const Json&),
                                           const char* wanted, bool null_allowed) {
  bool was_null = false;
  const Json* value = find_nullable(key, wanted, &Json::is_number, was_null);
  if (was_null && !null_allowed) reject(key, std::string("expected ") + wanted + ", not null");
  if (!value) return std::nullopt;
  std::optional<Number> number = convert(*value);
  if (!number) reject(key, std::string("expected ") + wanted);
  return number;
}

void FieldReader::u32(std::string_view key, std::uint32_t& out) {
  if (auto number = integer(key, json_u32, "an integer from 0 to 4294967295", false)) out = *number;
}

void FieldReader::optional_u32(std::string_view key, std::optional<std::uint32_t>& out) {
  // integer() gives none for null and for a missing key alike, so null is picked out first to
  // clear the output.
  const Json* value = raw(key);
  if (value && value->is_null()) {
    out.reset();
  } else if (auto number = integer(key, json_u32, "an integer from 0 to 4294967295", true)) {
    out = *number;
  }
}

void FieldReader::u64(std::string_view key, std::uint64_t& out) {
  if (auto number = integer(key, json_u64, "an unsigned 64-bit integer", false)) out = *number;
}

void FieldReader::i64(std::string_view key, std::int64_t& out) {
  if (auto number = integer(key, json_i64, "a signed 64-bit integer", false)) out = *number;
}

void FieldReader::text_list(std::string_view key, std::vector<std::string>& out) {
  const Json* value = find(key, "an array", &Json::is_array);
  if (!value) return;
  // Gathered aside so that a bad item leaves `out` whole: ["a", 1] is rejected and the old list
  // stays. An empty array is valid and empties it.
  std::vector<std::string> items;
  for (const Json& item : *value) {
    if (!item.is_string()) return reject(key, "expected an array of strings");
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
}

void FieldReader::bool_map(std::string_view key, std::map<std::string, bool>& out) {
  const Json* value = find(key, "an object", &Json::is_object);
  if (!value) return;
  std::map<std::string, bool> entries;
  for (const auto& [name, flag] : value->items()) {
    if (!flag.is_boolean()) return reject(key, "expected an object of booleans");
    entries[name] = flag.get<bool>();
  }
  // Replaces the whole map rather than merging: names absent from the document are gone
  // afterwards.
  out = std::move(entries);
}

}  // namespace varnisk::core
