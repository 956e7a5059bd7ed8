#pragma once
// The one strict reader of the program's JSON data files: the whole input is one
// value with only JSON whitespace around it, a byte-order mark rejects the
// document, invalid UTF-8 rejects it, and a key repeated in one object rejects
// it (unless the caller names that object as one where the last value wins).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace varnisk::core {

using Json = nlohmann::json;

struct StrictJsonOptions {
  // Called with the key path of an object that repeats a key (e.g. {"notifications","modules"});
  // true lets the last value win there instead of rejecting the document.
  std::function<bool(const std::vector<std::string>& path)> last_duplicate_wins;
};

Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

// Compact output with non-ASCII characters kept as UTF-8.
std::string dump_compact(const Json& value);

}  // namespace varnisk::core
