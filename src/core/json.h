#pragma once
// The one strict reader of the program's JSON data files: the whole input is one
// value with only JSON whitespace around it, a byte-order mark rejects the
// document, a NUL byte anywhere rejects it, invalid UTF-8 rejects it, and a key
// repeated in one object rejects it (unless the caller names that object as one
// where the last value wins).
// Every reader here caps nesting and costs time and memory linear in the input.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace varnisk::core {

using Json = nlohmann::json;

// Far deeper than any file or answer of ours; deeper input is refused, so no later
// recursive walk (copy, dump, compare) of a document can run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

struct StrictJsonOptions {
  // Called with the key path of an object that repeats a key (e.g. {"notifications","modules"});
  // true lets the last value win there instead of rejecting the document. The path is built
  // only when a key repeats.
  std::function<bool(const std::vector<std::string>& path)> last_duplicate_wins;
  std::size_t max_depth = kMaxJsonDepth;
};

Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

// Outside input read the way the JSON library reads it (a leading byte-order mark is
// skipped, the last of repeated keys wins), with the same nesting cap and cost.
Result<Json> parse_json(std::string_view text);

// The first key an object of the document repeats, in document order (the reading stops there);
// none when no key repeats before the document ends or turns out not to be JSON.
std::optional<std::string> first_repeated_key(std::string_view text);

// Compact output with non-ASCII characters kept as UTF-8.
std::string dump_compact(const Json& value);

}  // namespace varnisk::core
