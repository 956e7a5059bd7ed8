#pragma once
// The decoding error texts shared by the page-command readers.
#include <string>
#include <string_view>

#include "core/json.h"

namespace varnisk::core {

// A value as the errors name it: "null", "boolean `true`", "string \"x\"", "integer `1`",
// "floating point `1.5`", "sequence" or "map".
std::string describe_json_value(const Json& value);
// "invalid type: {described value}, expected {expected}".
std::string json_type_error(const Json& value, std::string_view expected);

}  // namespace varnisk::core
