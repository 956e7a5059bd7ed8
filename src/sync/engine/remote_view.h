#pragma once
// The remote view of a pass: every node below the pair's root that has a path, keyed by
// that path (NFC names joined with "/"). Paths are built top-down from the root over a
// children index, so a cycle in the parents cannot loop and the answer for a node never
// depends on the order nodes are asked in.
#include <algorithm>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/block_arena.h"
#include "sync/engine/ignore_list.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// Nodes further below the root than this get no path.
inline constexpr std::size_t kMaxRemoteLevels = 65;

struct RemoteEntry {
  RNode* node = nullptr;  // the node in the pair state's tree
  // Every name on the way from the root passes `is_valid_windows_name`; a path that does
  // not is left alone on both sides.
  bool valid_names = true;
  // Somewhere below this folder the drive holds items the pass does not see (ignored
  // names), so the folder is never deleted as a whole.
  bool holds_hidden = false;
};

// The entries by path. Keys and map nodes live in the view's own arena: an insertion copies
// its key there, an erased entry's bytes stay until the view goes, and building a view of
// many entries costs no allocation per entry.
class RemoteView {
 public:
  using Map = std::pmr::map<std::string_view, RemoteEntry, std::less<>>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  using mapped_type = RemoteEntry;

  RemoteView() : parts_(std::make_unique<Parts>()) {}

  iterator begin() { return parts_->map.begin(); }
  iterator end() { return parts_->map.end(); }
  const_iterator begin() const { return parts_->map.begin(); }
  const_iterator end() const { return parts_->map.end(); }
  std::size_t size() const { return parts_->map.size(); }
  bool empty() const { return parts_->map.empty(); }
  iterator find(std::string_view key) { return parts_->map.find(key); }
  const_iterator find(std::string_view key) const { return parts_->map.find(key); }
  iterator lower_bound(std::string_view key) { return parts_->map.lower_bound(key); }
  const_iterator lower_bound(std::string_view key) const { return parts_->map.lower_bound(key); }
  bool contains(std::string_view key) const { return parts_->map.contains(key); }
  iterator erase(iterator at) { return parts_->map.erase(at); }

  // A new key goes in just before `hint` when that is its place.
  iterator emplace_hint(const_iterator hint, std::string_view key, const RemoteEntry& entry) {
    return parts_->map.emplace_hint(hint, keep(key), entry);
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, const RemoteEntry& entry) {
    auto at = parts_->map.lower_bound(key);
    if (at != parts_->map.end() && at->first == key) {
      at->second = entry;
      return {at, false};
    }
    return {emplace_hint(at, key, entry), true};
  }

 private:
  struct Parts {
    core::BlockArena arena;
    Map map{&arena};
  };
  std::string_view keep(std::string_view key) {
    if (key.empty()) return {};
    auto* bytes = static_cast<char*>(parts_->arena.allocate(key.size(), 1));
    std::copy(key.begin(), key.end(), bytes);
    return std::string_view(bytes, key.size());
  }

  std::unique_ptr<Parts> parts_;  // moves with the view, so the map's arena stays in place
};

struct RemoteViewBuild {
  RemoteView view;
  // Nodes of the tree (other than the root) that got no path: detached, in a cycle, or too
  // deep. Base entries of these ids are left alone.
  std::unordered_set<NodeId> unresolved;
};

// Ignored names (and everything below an ignored folder) and the state folder's name at
// the top are left out, as the local scan leaves them out; they have a path, so they are
// not unresolved. Among nodes that share a path, the one with the smallest id (as bytes)
// stays.
RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore);

// The drive folder that would hold `path`: the root for a top-level path, else the node at
// the parent path when it is a folder; empty when there is none.
std::string remote_parent_id(const RemoteView& view, std::string_view path, const std::string& root_id);

}  // namespace varnisk::sync
