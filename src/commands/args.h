#pragma once
// Reads a page command's arguments by key from the call's JSON object. The first
// missing or mistyped argument gives the page's rejection text
// "invalid args `{key}` for command `{command}`: {reason}" and the body does not run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace varnisk::commands {

// A call carries a JSON value, or raw bytes that no command accepts.
struct RawBytes {
  std::string data;
};
using Payload = std::variant<core::Json, RawBytes>;

// The reader's complaint about a value of the wrong type: "invalid type: integer `5`, expected a string".
std::string type_error(const core::Json& value, std::string_view expected);

class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
  // Any JSON value but a missing key or null; records are read from this by their own readers.
  Result<core::Json> any(std::string_view key) const;

  // The rejection text for `key` with a reason of the caller's (used by record readers).
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`; none when the key is missing or null. Fails for a bytes payload.
  Result<const core::Json*> lookup(std::string_view key) const;
  Result<const core::Json*> require(std::string_view key) const;

  std::string command_;
  const Payload& payload_;
};

}  // namespace varnisk::commands
