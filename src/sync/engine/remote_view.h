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

#include "core/arena_map.h"
#include "core/key_cursor.h"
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

// The entries by path, keys and map nodes in the view's own arena.
using RemoteView = core::ArenaMap<RemoteEntry>;

struct RemoteViewBuild {
  RemoteView view;
  // Nodes of the tree (other than the root) that got no path: detached, in a cycle, or too
  // deep. Base entries of these ids are left alone.
  std::unordered_set<NodeId> unresolved;
};

// Ignored names (and everything below an ignored folder) and the state folder's name at
// the top are left out, as the local scan leaves them out; they have a path, so they are
// not unresolved. Among nodes that share a path, the one with the smallest id (as bytes)
// stays. A path the base holds shares the base key's bytes, so the view must not outlive
// `base` (nor a copy of the base replace it).
RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore,
                                  const BaseEntries& base);
// The same with no base to share keys with.
RemoteViewBuild build_remote_view(RemoteTree& tree, const std::string& root_id, const IgnoreList& ignore);

// The drive folder that would hold `path`: the root for a top-level path, else the node at
// the parent path when it is a folder; empty when there is none.
std::string remote_parent_id(const RemoteView& view, std::string_view path, const std::string& root_id);

}  // namespace varnisk::sync
