#pragma once
// The per-pair sync record and its parts: what both sides agreed on for each path
// (`Base`), the pair's picture of the drive folder (`RNode` by node id), the change-feed
// position, unfinished resumable uploads, held deletions, the last trash purge and the
// uploads the server refused.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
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

// One drive node, as the listings and the pair state spell it. The texts come first and
// add up to a whole number of words, so the size needs no padding before it.
struct RNode {
  NodeId id;
  std::optional<NodeId> parent_id;
  TinyText kind;  // "folder" is a folder; any other value a file
  ShortText name;
  Sha256Text sha256;  // as the server reports it; empty when it sent none
  std::optional<TinyText> trashed_at;
  TinyText role;
  std::int64_t size = 0;
  bool is_folder() const { return kind == "folder"; }
  bool operator==(const RNode&) const = default;
};
static_assert(sizeof(RNode) == 120);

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

// The drive nodes by id, in id order (so the file reads the same each save). Each id is held
// once, in its node, which is what orders the set; a node's id is never changed in place.
// Iterating shows map-like entries: `first` the id, `second` the node.
class RemoteTree {
  struct ById {
    using is_transparent = void;
    static const NodeId& id_of(const RNode& node) noexcept { return node.id; }
    static const NodeId& id_of(const NodeId& id) noexcept { return id; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return id_of(a) < id_of(b);
    }
  };
  using Nodes = std::set<RNode, ById>;

 public:
  template <typename Node>
  struct Entry {
    const NodeId& first;
    Node& second;
  };

  template <typename Node>
  class Iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry<Node>;
    using reference = Entry<Node>;
    struct Arrow {
      Entry<Node> entry;
      const Entry<Node>* operator->() const noexcept { return &entry; }
    };

    Iterator() = default;
    explicit Iterator(Nodes::const_iterator at) : at_(at) {}
    operator Iterator<const RNode>() const noexcept { return Iterator<const RNode>(at_); }  // NOLINT: as a map's

    Entry<Node> operator*() const noexcept {
      Node& node = const_cast<RNode&>(*at_);  // only the id orders the set, and it never changes in place
      return {node.id, node};
    }
    Arrow operator->() const noexcept { return {**this}; }
    Iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    Iterator operator++(int) noexcept { return Iterator(at_++); }
    Iterator& operator--() noexcept {
      --at_;
      return *this;
    }
    Iterator operator--(int) noexcept { return Iterator(at_--); }
    bool operator==(const Iterator&) const = default;
    Nodes::const_iterator position() const noexcept { return at_; }

   private:
    Nodes::const_iterator at_;
  };
  using iterator = Iterator<RNode>;
  using const_iterator = Iterator<const RNode>;

  iterator begin() noexcept { return iterator(nodes_.begin()); }
  iterator end() noexcept { return iterator(nodes_.end()); }
  const_iterator begin() const noexcept { return const_iterator(nodes_.begin()); }
  const_iterator end() const noexcept { return const_iterator(nodes_.end()); }
  std::size_t size() const noexcept { return nodes_.size(); }
  bool empty() const noexcept { return nodes_.empty(); }
  void clear() noexcept { nodes_.clear(); }

  iterator find(const NodeId& id) { return iterator(nodes_.find(id)); }
  const_iterator find(const NodeId& id) const { return const_iterator(nodes_.find(id)); }
  bool contains(const NodeId& id) const { return nodes_.contains(id); }
  const RNode& at(const NodeId& id) const {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) throw std::out_of_range("no such node");
    return *found;
  }
  // The node with this id, added (with only its id) when absent.
  RNode& operator[](const NodeId& id) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) {
      RNode added{};
      added.id = id;
      found = nodes_.insert(found, std::move(added));
    }
    return const_cast<RNode&>(*found);
  }

  // Adds the node, or replaces the one with its id.
  std::pair<iterator, bool> insert_or_assign(RNode node) {
    auto found = nodes_.find(node.id);
    if (found == nodes_.end()) return {iterator(nodes_.insert(found, std::move(node))), true};
    const_cast<RNode&>(*found) = std::move(node);
    return {iterator(found), false};
  }
  // Adds the node unless one with its id is there.
  std::pair<iterator, bool> insert(RNode node) {
    auto [at, inserted] = nodes_.insert(std::move(node));
    return {iterator(at), inserted};
  }
  // Adds the node just before `hint` (its place when nodes come in id order).
  iterator insert(const_iterator hint, RNode node) { return iterator(nodes_.insert(hint.position(), std::move(node))); }
  std::size_t erase(const NodeId& id) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return 0;
    nodes_.erase(found);
    return 1;
  }

  bool operator==(const RemoteTree&) const = default;

 private:
  Nodes nodes_;
};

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
