#pragma once
// The remote view of a pass: every node below the pair's root that has a path, keyed by
// that path (NFC names joined with "/"). Paths are built top-down from the root over a
// children index, so a cycle in the parents cannot loop and the answer for a node never
// depends on the order nodes are asked in.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>

#include "sync/containers/arena_map.h"
#include "sync/engine/ignore_list.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// Nodes further below the root than this get no path.
inline constexpr std::size_t kMaxRemoteLevels = 65;

// One path of the view: the node in the pair state's tree and two marks, in one word (a node's
// address is a multiple of 8, so its two low bits are free for the marks).
class RemoteEntry {
 public:
  RemoteEntry() = default;
  RemoteEntry(RNode* node, bool valid_names = true, bool holds_hidden = false) noexcept  // NOLINT: as the struct it was
      : bits_(reinterpret_cast<std::uintptr_t>(node) | (valid_names ? kValidNames : 0) |
              (holds_hidden ? kHoldsHidden : 0)) {}

  RNode* node() const noexcept { return reinterpret_cast<RNode*>(bits_ & ~kMarks); }
  // Every name on the way from the root passes `is_valid_windows_name`; a path that does
  // not is left alone on both sides.
  bool valid_names() const noexcept { return (bits_ & kValidNames) != 0; }
  // Somewhere below this folder the drive holds items the pass does not see (ignored
  // names), so the folder is never deleted as a whole.
  bool holds_hidden() const noexcept { return (bits_ & kHoldsHidden) != 0; }
  void set_valid_names(bool on) noexcept { mark(kValidNames, on); }
  void set_holds_hidden(bool on) noexcept { mark(kHoldsHidden, on); }

 private:
  static constexpr std::uintptr_t kValidNames = 1;
  static constexpr std::uintptr_t kHoldsHidden = 2;
  static constexpr std::uintptr_t kMarks = kValidNames | kHoldsHidden;
  static_assert(alignof(RNode) > kMarks);
  void mark(std::uintptr_t which, bool on) noexcept { bits_ = on ? bits_ | which : bits_ & ~which; }

  std::uintptr_t bits_ = kValidNames;  // no node, valid names, nothing hidden
};

// The entries by path: keys are rows of a path table (the base's, when built beside one).
using RemoteView = ArenaMap<RemoteEntry>;

struct RemoteViewBuild {
  RemoteView view;
  // Nodes of the tree (other than the root) that got no path: detached, in a cycle, or too
  // deep. Base entries of these ids are left alone.
  std::unordered_set<NodeId> unresolved;
};

// Ignored names (and everything below an ignored folder) and the state folder's name at
// the top are left out, as the local scan leaves them out; they have a path, so they are
// not unresolved. Among nodes that share a path, the one with the smallest id (as bytes)
// stays. The view's keys are rows of the base's path table, which it shares, so a path
// the base holds is held once; its entries point at the tree's nodes, so it must not outlive
// `tree`.
RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore,
                                  const BaseEntries& base);
// The same with no base to share keys with.
RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore);

// The drive's side of one pass: the view by path and the tree its entries point into (the pair
// state's). It is bound to the tree when made, built over it once the tree is fresh, and every
// node the pass adds goes into both through `place`, so no entry points into another tree and
// the view goes when its holder does, never later than the tree.
class RemoteSide : public RemoteView {
 public:
  explicit RemoteSide(RemoteTree& tree) : tree_(tree) {}
  RemoteSide(const RemoteSide&) = delete;
  RemoteSide& operator=(const RemoteSide&) = delete;

  // The view of the tree as it stands now (as `build_remote_view`), sharing the base's path table.
  void build(const std::string& root_id, const IgnoreList& ignore, const BaseEntries& base);
  // Nodes of the tree without a path (see `RemoteViewBuild`).
  const std::unordered_set<NodeId>& unresolved() const noexcept { return unresolved_; }
  // `node` into the tree (in place of the node with its id, which keeps its address) and into
  // the view at `key`.
  RNode& place(std::string_view key, RNode node);

 private:
  RemoteTree& tree_;
  std::unordered_set<NodeId> unresolved_;
};

// The drive folder that would hold `path`: the root for a top-level path, else the node at
// the parent path when it is a folder; empty when there is none.
std::string remote_parent_id(const RemoteView& view, std::string_view path, const std::string& root_id);

}  // namespace varnisk::sync
