/*
 * Turns one call's arguments into typed values or a rejection text. The readers start from one of
 * two private steps: `lookup`, which gives a null pointer for a missing or null key, and
 * `require`, which turns that null pointer into a failure. The typed readers then test the JSON
 * type before converting, so a conversion never meets a value of the wrong kind. The pointers
 * passed between these steps point into the payload that `Args` only refers to, so the payload
 * must outlive the reader.
 */
#include "commands/args.h"

#include "core/json_errors.h"

#include <limits>

namespace varnisk::commands {

std::string type_error(const core::Json& value, std::string_view expected) {
  return core::json_type_error(value, expected);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<const core::Json*> Args::lookup(std::string_view key) const {
  const auto* json = std::get_if<core::Json>(&payload_);
  // A bytes payload fails even for the optional readers; it does not count as "key not given".
  if (!json) {
    return fail(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  }
  // JSON that is not an object, such as an array, counts as having no keys: optional readers give
  // none and required ones report a missing key.
  if (!json->is_object()) return static_cast<const core::Json*>(nullptr);
  const auto it = json->find(std::string(key));
  if (it == json->end() || it->is_null()) return static_cast<const core::Json*>(nullptr);
  return &*it;
}

Result<const core::Json*> Args::require(std::string_view key) const {
  const auto* json = std::get_if<core::Json>(&payload_);
  auto found = lookup(key);
  if (!found) return found;
  if (*found) return found;
  // A key that is there but null is a wrong type, not a missing key.
  if (json && json->is_object() && json->contains(std::string(key))) {
    // The `nullptr` converts to a JSON null, so the complaint is about a null value.
    return fail(invalid(key, type_error(nullptr, "a value")));
  }
  return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = require(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) return fail(invalid(key, type_error(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::string>{};
  if (!(*v)->is_string()) return fail(invalid(key, type_error(**v, "a string")));
  return std::optional<std::string>{(*v)->get<std::string>()};
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = require(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) return fail(invalid(key, type_error(**v, "a boolean")));
  return (*v)->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<bool>{};
  if (!(*v)->is_boolean()) return fail(invalid(key, type_error(**v, "a boolean")));
  return std::optional<bool>{(*v)->get<bool>()};
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  auto v = require(key);
  if (!v) return fail(v.error());
  const auto& value = **v;
  if (!value.is_number_integer()) return fail(invalid(key, type_error(value, "u32")));
  // An integer that does not fit is a wrong value, not a wrong type: 1.5 has already failed above,
  // while -1 and 4294967296 fall through to the "invalid value" text. The comparison is done in 64
  // bits before narrowing, because 4294967296 cast to 32 bits would become 0.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  return fail(invalid(key, "invalid value: " + core::describe_json_value(value) + ", expected u32"));
}

Result<double> Args::number(std::string_view key) const {
  auto v = require(key);
  if (!v) return fail(v.error());
  // Integers count as numbers too, so 5 is read as 5.0.
  if (!(*v)->is_number()) return fail(invalid(key, type_error(**v, "f64")));
  return (*v)->get<double>();
}

Result<std::optional<std::vector<std::string>>> Args::optional_text_list(std::string_view key) const {
  using List = std::optional<std::vector<std::string>>;
  auto v = lookup(key);
  if (!v) return fail(v.error());
  if (!*v) return List{};
  if (!(*v)->is_array()) return fail(invalid(key, type_error(**v, "a sequence")));
  std::vector<std::string> out;
  // One item that is not a string rejects the whole list. An empty array gives an empty list,
  // which differs from the none of a missing key.
  for (const auto& item : **v) {
    if (!item.is_string()) return fail(invalid(key, type_error(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return List{std::move(out)};
}

Result<core::Json> Args::any(std::string_view key) const {
  auto v = require(key);
  if (!v) return fail(v.error());
  // Gives the caller a copy of its own, which it may move from or keep after the payload is gone.
  return **v;
}

}  // namespace varnisk::commands
