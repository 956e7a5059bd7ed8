#pragma once
// The per-pair sync record and its parts: what both sides agreed on for each path
// (`Base`), the pair's picture of the drive folder (`RNode` by node id), the change-feed
// position, unfinished resumable uploads, held deletions, the last trash purge and the
// uploads the server refused.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/arena_map.h"
#include "sync/store/node_id.h"
#include "sync/store/sha256_text.h"

namespace varnisk::sync {

// The last synchronised state of one path.
struct Base {
  NodeId id;
  bool dir = false;
  Sha256Text sha;  // 64 lower-case hex digits; empty for folders
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
  bool operator==(const Base&) const = default;
};

// One drive node, as the listings and the pair state spell it.
struct RNode {
  NodeId id;
  std::optional<NodeId> parent_id;
  ShortText kind;  // "folder" is a folder; any other value a file
  ShortText name;
  std::int64_t size = 0;
  Sha256Text sha256;  // as the server reports it; empty when it sent none
  std::optional<ShortText> trashed_at;
  ShortText role;
  bool is_folder() const { return kind == "folder"; }
  bool operator==(const RNode&) const = default;
};

// A local file the server refused as blocked, at the size and time it had then.
struct BlockedMark {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const BlockedMark&) const = default;
};

// The content an unfinished resumable upload was started for: a location is resumed
// only for exactly that content, never for a file that changed since.
struct UploadContent {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  Sha256Text sha256;
  bool operator==(const UploadContent&) const = default;
};

// The base by relative path. Keys and nodes live in the map's own arena, so a loaded state
// costs no allocation per entry; an erased entry's bytes stay until the map goes (a state
// lives for one pass). A copy is a map of its own.
class BaseEntries : public core::ArenaMap<Base> {
 public:
  BaseEntries() = default;
  BaseEntries(const BaseEntries& other) : core::ArenaMap<Base>(other.clone()) {}
  BaseEntries& operator=(const BaseEntries& other) {
    if (this != &other) core::ArenaMap<Base>::operator=(other.clone());
    return *this;
  }
  BaseEntries(BaseEntries&&) noexcept = default;
  BaseEntries& operator=(BaseEntries&&) noexcept = default;
};
using RemoteTree = std::map<NodeId, RNode, std::less<>>;  // ordered, so the file reads the same each save

struct PairState {
  BaseEntries entries;  // by relative path, in byte order
  RemoteTree tree;      // by node id
  std::string cursor;   // empty: none
  std::map<std::string, std::string, std::less<>> uploads;  // path -> upload location
  std::vector<std::string> pending_deletes;    // at most 1000, in path order
  std::int64_t trash_purged = 0;               // seconds since 1970; 0 never
  std::map<std::string, BlockedMark, std::less<>> blocked;
  std::map<std::string, UploadContent, std::less<>> upload_content;  // path -> what uploads[path] carries
  bool operator==(const PairState&) const = default;
};

}  // namespace varnisk::sync
