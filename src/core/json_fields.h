#pragma once
// Typed reading of the program's JSON data files, one rule set for all of them:
// keys match exactly, undeclared keys are never looked at, a missing key leaves
// the field at its default, and a wrong JSON type rejects the whole document:
// no float where an integer is asked, no null unless the field is optional,
// unsigned 32-bit fields hold 0 to 4294967295.
//
// A record is read as a flat list of calls on a FieldReader; the first
// violation is kept (later calls do nothing) and status() reports it with the
// key path, e.g. "sync.pairs[1].remote_id: missing".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace varnisk::core {

// Single values with the same rules, for array elements and hand-read fields.
std::optional<std::uint32_t> json_u32(const Json& value);
std::optional<std::uint64_t> json_u64(const Json& value);
std::optional<std::int64_t> json_i64(const Json& value);

class FieldReader {
 public:
  // `where` names the object in error texts; empty for the top-level value.
  explicit FieldReader(const Json& value, std::string where = {});

  void text(std::string_view key, std::string& out);
  void required_text(std::string_view key, std::string& out);
  void optional_text(std::string_view key, std::optional<std::string>& out);  // null means unset
  void boolean(std::string_view key, bool& out);
  void optional_boolean(std::string_view key, std::optional<bool>& out);  // three-state: null means unset
  void u32(std::string_view key, std::uint32_t& out);
  void optional_u32(std::string_view key, std::optional<std::uint32_t>& out);  // null means unset
  void u64(std::string_view key, std::uint64_t& out);
  void i64(std::string_view key, std::int64_t& out);
  void text_list(std::string_view key, std::vector<std::string>& out);
  // An object of booleans; order and repeats are the parser's business.
  void bool_map(std::string_view key, std::map<std::string, bool>& out);

  // A nested record: read(FieldReader&, T&) fills it from its own reader.
  template <typename T, typename Read>
  void object(std::string_view key, T& out, Read&& read) {
    if (const Json* value = find(key, "an object", &Json::is_object)) {
      FieldReader nested(*value, path_of(key));
      read(nested, out);
      adopt(nested);
    }
  }

  // A list of records; each element must be an object.
  template <typename T, typename Read>
  void object_list(std::string_view key, std::vector<T>& out, Read&& read) {
    const Json* value = find(key, "an array", &Json::is_array);
    if (!value) return;
    std::vector<T> items;
    for (std::size_t i = 0; i < value->size() && ok(); ++i) {
      FieldReader nested((*value)[i], path_of(key) + "[" + std::to_string(i) + "]");
      T item{};
      read(nested, item);
      adopt(nested);
      items.push_back(std::move(item));
    }
    if (ok()) out = std::move(items);
  }

  // The raw value of a declared key (null when missing or after a failure), for
  // shapes the calls above do not cover; the caller checks it and may reject().
  const Json* raw(std::string_view key);
  void reject(std::string_view key, std::string_view why);
  // Records an error for a required key that is absent.
  void require(std::string_view key);

  bool ok() const { return error_.empty(); }
  Status status() const;
  std::string path_of(std::string_view key) const;

 private:
  // The value of `key` when present, not null and of the wanted type; null and
  // a recorded error for a wrong type (null included).
  const Json* find(std::string_view key, const char* wanted, bool (Json::*is_type)() const noexcept);
  const Json* find_nullable(std::string_view key, const char* wanted, bool (Json::*is_type)() const noexcept,
                            bool& was_null);
  void adopt(const FieldReader& nested);
  template <typename Number>
  std::optional<Number> integer(std::string_view key, std::optional<Number> (*convert)(const Json&),
                                const char* wanted, bool null_allowed);

  const Json& object_;
  std::string where_;
  std::string error_;
};

}  // namespace varnisk::core
