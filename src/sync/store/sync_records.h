#pragma once
// The per-pair sync record and its parts: what both sides agreed on for each path
// (`Base`), the pair's picture of the drive folder (`RNode` by node id), the change-feed
// position, unfinished resumable uploads, held deletions, the last trash purge and the
// uploads the server refused.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <type_traits>
#include <stdexcept>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/containers/arena_map.h"
#include "sync/containers/compact_tree.h"
#include "sync/store/node_id.h"
#include "sync/store/node_labels.h"
#include "sync/store/sha256_text.h"

namespace varnisk::sync {

// What tells one local file or folder from every other while it lives, wherever it is renamed
// or moved: its inode number, and its birth time, which tells apart a later item that was handed
// the same number. Known only for items on the pair folder's own device, where its file system
// gives a birth time and keeps its inode numbers, and for inode numbers below 2^40 (the base keeps
// 5 bytes of them); elsewhere none, and content tells the item's moves. Below 2^40 is every number
// ext4 gives (32 bits) and, in practice, the counters of Btrfs and tmpfs. An XFS number is no count
// of items but the item's place on the disk (allocation group, block, slot in the block): mounted
// inode64 (the default since Linux 3.7) a volume of a few TiB gives numbers past 32 bits however few
// its items, and only volumes of hundreds of TiB give numbers past 40 bits (512 allocation groups of
// 1 TiB with 512-byte inodes); inode32 keeps every number below 2^32 by placing inodes low on the disk.
struct ItemIdentity {
  static constexpr std::uint64_t kInodeLimit = std::uint64_t{1} << 40;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;  // nanoseconds since 1970
  bool known() const noexcept { return birth != 0; }
  bool operator==(const ItemIdentity&) const = default;
  // The identity of an item as the file system reports it; none without a birth time.
  static ItemIdentity of(std::uint64_t inode, std::uint64_t birth) noexcept {
    if (birth == 0 || inode >= kInodeLimit) return {};
    return ItemIdentity{inode, birth};
  }
};

struct ItemIdentityHash {
  std::size_t operator()(const ItemIdentity& id) const noexcept {
    std::uint64_t h = id.inode * 0x9e3779b97f4a7c15ull;
    h ^= id.birth * 0xc2b2ae3d27d4eb4full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// The last synchronised state of one path. The local item's inode number fills the record's gap
// after the digest (`identity()`), so the identity costs 8 bytes a path.
//
// A file's size and time stand for its content only once its time is older than the moment the
// content was known by a whole tick of the file system's clock: an edit within that tick keeps
// both. A record taken sooner (a file the pass itself wrote, or one written while the pass ran) is
// marked `recheck`, and the next pass compares its content instead of trusting them.
struct Base {
  Base() = default;
  Base(NodeId id_, bool dir_, Sha256Text sha_, std::uint64_t size_, std::int64_t mtime_, ItemIdentity identity = {})
      : id(std::move(id_)), dir(dir_), sha(std::move(sha_)), size(size_), mtime(mtime_) {
    set_identity(identity);
  }
  NodeId id;
  bool dir : 1 = false;
  bool recheck : 1 = false;  // a file whose size and time do not vouch for its content yet
  Sha256Text sha;  // 64 lower-case hex digits; empty for folders
  std::uint8_t inode_high = 0;  // the inode number's bits 32 to 39
  std::uint32_t inode_low = 0;  // and its bits 0 to 31
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
  std::uint64_t birth = 0;  // of the local item, nanoseconds since 1970; 0 none
  ItemIdentity identity() const noexcept {
    return ItemIdentity{(std::uint64_t{inode_high} << 32) | inode_low, birth};
  }
  void set_identity(const ItemIdentity& identity) noexcept {
    inode_high = static_cast<std::uint8_t>(identity.inode >> 32);
    inode_low = static_cast<std::uint32_t>(identity.inode);
    birth = identity.birth;
  }
  bool operator==(const Base&) const = default;
};
static_assert(sizeof(Base) == 80);

// One drive node, as the listings and the pair state spell it. The kind, role and trash
// time share one record (`NodeLabels`), so they are read and set through members of those
// names; the rest are plain fields. The parts add up to a whole number of words, so the size
// needs no padding before it.
struct RNode {
  RNode() = default;
  RNode(NodeId id, std::optional<NodeId> parent_id, std::string_view kind, ShortText name, Sha256Text sha256,
        std::optional<std::string_view> trashed_at, std::string_view role, std::int64_t size)
      : id(std::move(id)),
        parent_id(std::move(parent_id)),
        name(std::move(name)),
        sha256(std::move(sha256)),
        labels(kind, trashed_at, role),
        size(size) {}

  NodeId id;
  std::optional<NodeId> parent_id;
  ShortText name;
  Sha256Text sha256;  // as the server reports it; empty when it sent none
  NodeLabels labels;
  std::int64_t size = 0;

  std::string_view kind() const noexcept { return labels.kind(); }  // "folder" is a folder; any other value a file
  std::string_view role() const noexcept { return labels.role(); }
  std::optional<std::string_view> trashed_at() const noexcept { return labels.trashed_at(); }
  void set_kind(std::string_view kind) { labels.set_kind(kind); }
  void set_role(std::string_view role) { labels.set_role(role); }
  void set_trashed_at(std::optional<std::string_view> trashed_at) { labels.set_trashed_at(trashed_at); }
  bool is_folder() const noexcept { return labels.is_folder(); }
  bool operator==(const RNode&) const = default;
};
static_assert(sizeof(RNode) == 104);

// A local file the server refused as blocked, at the size and time it had then.
struct BlockedMark {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const BlockedMark&) const = default;
};

// The digest of the first `offset` bytes an upload sent.
struct SentDigest {
  std::uint64_t offset = 0;
  Sha256Text sha256;
  bool operator==(const SentDigest&) const = default;
};

// The content an unfinished resumable upload was started for: a location is resumed
// only for exactly that content, never for a file that changed since; and only when the
// file's first bytes still hash to what was sent (`sent`: the offset the server confirmed
// and the end of the chunk on its way; a record without it is never resumed).
struct UploadContent {
  UploadContent() = default;
  UploadContent(std::uint64_t size_, std::int64_t mtime_, Sha256Text sha256_, std::vector<SentDigest> sent_ = {})
      : size(size_), mtime(mtime_), sha256(std::move(sha256_)), sent(std::move(sent_)) {}
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  Sha256Text sha256;
  std::vector<SentDigest> sent;
  bool operator==(const UploadContent&) const = default;
  bool is_same_file(const UploadContent& other) const {
    return size == other.size && mtime == other.mtime && sha256 == other.sha256;
  }
};

// The base by relative path. Keys are rows of the map's path table and entries live in its
// tree's chunks, so a loaded state costs no allocation per entry; an erased entry's row stays
// until the table goes (a state lives for one pass, and the pass's local tree and remote view
// share its table). A copy is a map of its own.
class BaseEntries : public ArenaMap<Base> {
 public:
  BaseEntries() = default;
  BaseEntries(const BaseEntries& other) : ArenaMap<Base>(other.clone()) {}
  BaseEntries& operator=(const BaseEntries& other) {
    if (this != &other) ArenaMap<Base>::operator=(other.clone());
    return *this;
  }
  BaseEntries(BaseEntries&&) noexcept = default;
  BaseEntries& operator=(BaseEntries&&) noexcept = default;
};

// The drive nodes by id, in id order (so the file reads the same each save). Each id is held
// once, in its node, which is what orders the tree; a node's id is never changed in place, and
// a node stays where it is while others come and go. Iterating shows map-like entries:
// `first` the id, `second` the node.
class RemoteTree {
  struct IdOf {
    const NodeId& operator()(const TreeNode<RNode>& node) const noexcept { return node.item.id; }
  };
  using Nodes = CompactTree<RNode, IdOf>;
  using Index = Nodes::Index;

 public:
  // Shows a node as {id, node}, the node const through a const tree.
  struct Show {
    template <typename Node>
    auto operator()(const Nodes&, Node& node) const noexcept {
      using Shown = std::conditional_t<std::is_const_v<Node>, const RNode, RNode>;
      return TreeEntry<const NodeId&, Shown>{node.item.id, node.item};
    }
  };
  using iterator = TreeIterator<Nodes*, Show>;
  using const_iterator = TreeIterator<const Nodes*, Show>;

  RemoteTree() = default;
  RemoteTree(const RemoteTree& other) {
    for (const auto& [id, node] : other) nodes_.emplace_before(Nodes::kEnd, node);
  }
  RemoteTree& operator=(const RemoteTree& other) {
    if (this != &other) *this = RemoteTree(other);
    return *this;
  }
  RemoteTree(RemoteTree&&) noexcept = default;
  RemoteTree& operator=(RemoteTree&&) noexcept = default;

  iterator begin() noexcept { return iter_at(nodes_.first()); }
  iterator end() noexcept { return iter_at(Nodes::kEnd); }
  const_iterator begin() const noexcept { return iter_at(nodes_.first()); }
  const_iterator end() const noexcept { return iter_at(Nodes::kEnd); }
  std::size_t size() const noexcept { return nodes_.size(); }
  bool empty() const noexcept { return nodes_.empty(); }
  void clear() noexcept { nodes_.clear(); }

  iterator find(const NodeId& id) { return iter_at(nodes_.find(id)); }
  const_iterator find(const NodeId& id) const { return iter_at(nodes_.find(id)); }
  bool contains(const NodeId& id) const { return nodes_.find(id) != Nodes::kEnd; }
  const RNode& at(const NodeId& id) const {
    const Index found = nodes_.find(id);
    if (found == Nodes::kEnd) throw std::out_of_range("no such node");
    return nodes_.node(found).item;
  }
  // The node at an iterator's `index()`, for a walk that keeps 4-byte places instead of
  // iterators; good while that node stays in the tree.
  RNode& node_at(std::uint32_t place) noexcept { return nodes_.node(place).item; }
  // Every node's place is below this.
  std::uint32_t place_limit() const noexcept { return nodes_.place_limit(); }
  // The node with this id, added (with only its id) when absent.
  RNode& operator[](const NodeId& id) {
    auto [at, there] = nodes_.position_for(Nodes::kEnd, id);
    if (!there) {
      RNode added{};
      added.id = id;
      at = nodes_.emplace_before(at, std::move(added));
    }
    return nodes_.node(at).item;
  }

  using Run = Nodes::Run;
  // A run of nodes added in id order to an empty tree (`CompactTree::Run`): while it lasts,
  // nodes go in by `append_in_run` alone.
  Run run() { return Run(nodes_); }
  // Adds the node after the last one when the run goes on and its id follows the last id; else
  // adds nothing (`node` stays), ends the run and answers false.
  bool append_in_run(RNode& node) { return nodes_.append_in_run(node.id, std::move(node)) != Nodes::kEnd; }

  // Adds the node, or replaces the one with its id.
  std::pair<iterator, bool> insert_or_assign(RNode node) {
    const auto [at, there] = nodes_.position_for(Nodes::kEnd, node.id);
    if (!there) return {iter_at(nodes_.emplace_before(at, std::move(node))), true};
    nodes_.node(at).item = std::move(node);
    return {iter_at(at), false};
  }
  // Adds the node unless one with its id is there.
  std::pair<iterator, bool> insert(RNode node) { return insert_at(Nodes::kEnd, std::move(node)); }
  // Adds the node just before `hint` when that is its place (as when nodes come in id
  // order), else where it belongs; a node with its id already there stays.
  iterator insert(const_iterator hint, RNode node) { return insert_at(hint.index(), std::move(node)).first; }
  std::size_t erase(const NodeId& id) {
    const Index found = nodes_.find(id);
    if (found == Nodes::kEnd) return 0;
    nodes_.erase(found);
    return 1;
  }

  friend bool operator==(const RemoteTree& a, const RemoteTree& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.second == y.second; });
  }

 private:
  std::pair<iterator, bool> insert_at(Index hint, RNode&& node) {
    const auto [at, there] = nodes_.position_for(hint, node.id);
    if (there) return {iter_at(at), false};
    return {iter_at(nodes_.emplace_before(at, std::move(node))), true};
  }
  iterator iter_at(Index where) noexcept { return iterator(&nodes_, where); }
  const_iterator iter_at(Index where) const noexcept { return const_iterator(&nodes_, where); }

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
  // Whose state this is: written with it, so that a file of another pair or of another drive
  // folder is never taken for this pair's. Empty: not known (a file of an earlier release).
  std::string pair_id;
  std::string root_id;
  // Local trash moves held back by the mass-delete guard, as `pending_deletes` holds those on
  // the drive (the two together at most 1000, in path order).
  std::vector<std::string> pending_local_deletes;
  // A pass found the folder put back as it was earlier (synced files older than agreed, with other
  // bytes): the deletions it held wait for the user's answer however few they are, in later passes
  // too, until the answer comes or nothing is left to delete.
  bool hold_deletions = false;
  bool operator==(const PairState&) const = default;
};

}  // namespace varnisk::sync
