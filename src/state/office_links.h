#pragma once
// office-links.json: which drive node belongs to which local office file,
// {"items": [[node id, local path], ...]}, oldest first.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace varnisk::state {

class State;

using OfficeLink = std::pair<std::string, std::string>;  // (drive node id, local file path)
using OfficeLinks = std::deque<OfficeLink>;

struct Links {
  OfficeLinks items;
};

inline constexpr std::size_t kMaxOfficeLinks = 500;
inline constexpr std::string_view kOfficeLinksFile = "office-links.json";

// Decodes one complete document; `items` is required and every element must be
// an array of exactly two strings.
Result<Links> parse_office_links(std::string_view bytes);

// The links in the file; empty when it is missing or faulty. Logs nothing.
OfficeLinks load_office_links(const std::filesystem::path& file);

// Compact: {"items":[["node","path"],...]}.
std::string encode_office_links(const OfficeLinks& links);

// The link rule: earlier links of the node go, the new one is appended, and the
// oldest are dropped beyond 500. A path that is not valid UTF-8 is stored with U+FFFD.
void add_office_link(OfficeLinks& links, std::string_view node_id, std::string_view local_path);

// Records a link in the State and writes the file (no backup). Writes are
// serialised so the file ends with the newest queue; a failed write is ignored
// and the in-memory queue keeps the link.
void record_office_link(State& state, std::string_view node_id, std::string_view local_path);

}  // namespace varnisk::state
