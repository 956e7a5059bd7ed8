#pragma once
// A drive node id held by value, and the other short texts of a drive node.
#include <cstddef>
#include <string_view>

#include "core/text.h"
#include "sync/store/inline_text.h"

namespace varnisk::sync {

// The one rule for a node id that goes into a request path or a record (a synced node, a
// pair's drive folder, a local copy's document): 1 to 64 bytes of 0-9, a-f, A-F and "-".
// An empty id never passes: "/api/v1/drive/nodes/{id}" would then name the listing.
inline constexpr std::size_t kMaxNodeIdBytes = 64;
inline bool is_valid_node_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxNodeIdBytes) return false;
  for (const char c : id) {
    if (c != '-' && core::hex_digit_value(c) < 0) return false;
  }
  return true;
}

// The drive's ids (36-character UUIDs) fit inline; a longer id (the server may send any
// text) moves to the heap.
using NodeId = InlineText<39>;
static_assert(sizeof(NodeId) == NodeId::kInline + 1);

// Short texts of a drive node (its name): the usual ones fit inline.
using ShortText = InlineText<15>;
static_assert(sizeof(ShortText) == 16);

// A drive node's kind, role and trash time: the usual kinds and roles ("folder", "file",
// "manager", none) fit in 9 bytes; a trash time, which few nodes have, goes to the heap.
using TinyText = InlineText<8>;
static_assert(sizeof(TinyText) == 9);

}  // namespace varnisk::sync
