#include "sync/engine/remote_tree.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "sync/store/json_pull.h"
#include "sync/store/node_id.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/record_reader.h"

namespace varnisk::sync {

// The longest name a local file can bear.
constexpr std::size_t kMaxLocalNameBytes = 255;

namespace {

// Why a node cannot be kept at all: a text longer than any a state file holds.
std::string why_not_held(const RNode& node) {
  const std::size_t longest =
      std::max({node.id.size(), node.parent_id ? node.parent_id->size() : 0, node.kind().size(), node.name.size(),
                node.sha256.size(), node.trashed_at() ? node.trashed_at()->size() : 0, node.role().size()});
  if (longest > kMaxStatePathBytes)
    return "bir metni " + std::to_string(longest) + " bayt, en çok " + std::to_string(kMaxStatePathBytes);
  return {};
}

}  // namespace

std::string why_left_out(const RNode& node) {
  if (node.name.size() > kMaxLocalNameBytes)
    return "adı " + std::to_string(node.name.size()) + " bayt, en çok " + std::to_string(kMaxLocalNameBytes);
  return why_not_held(node);
}

namespace {

using net::HubError;

// Whether a listed node is taken; one that is not is logged. The pair's own folder is named by
// nothing here, so its name may be as long as any text a state file holds.
bool taken_from_listing(const RNode& node, const std::string& root_id) {
  const std::string why = node.id == root_id ? why_not_held(node) : why_left_out(node);
  if (why.empty()) return true;
  core::log_warn("varnisk::sync", "sürücü öğesi atlandı (" + why + "): " +
                                      core::first_code_points(node.id.str(), 80));
  return false;
}

// A feed position longer than any text a state file holds is none: the next pass lists the drive.
void keep_feed_position_in_bounds(std::string& cursor) {
  if (cursor.size() <= kMaxStatePathBytes) return;
  core::log_warn("varnisk::sync", "değişiklik akışı konumu yok sayıldı: " + std::to_string(cursor.size()) + " bayt");
  cursor.clear();
}

bool read_change(JsonPull& in, Change& out) {
  static const RecordFields kFields{{"node_id", "node"}, 0b01};
  return read_record(in, kFields, [&](std::size_t i) {
    if (i == 0) return read_text_as(in, out.node_id);
    if (in.take_null()) {
      out.node.reset();
      return true;
    }
    RNode node;
    if (!read_rnode(in, node)) return false;
    out.node = std::move(node);
    return true;
  });
}

// One node as the drive answers for it by its id.
Result<RNode, std::string> decode_node(std::string_view text) {
  JsonPull in(text);
  RNode node;
  if (!read_rnode(in, node) || !in.finish()) return fail(in.error());
  return node;
}

template <typename Item, typename ReadItem>
bool read_items(JsonPull& in, std::vector<Item>& out, ReadItem&& read_item) {
  if (!in.begin_array()) return false;
  while (in.next_element()) {
    Item item;
    if (!read_item(item)) return false;
    out.push_back(std::move(item));
  }
  return in.ok();
}

std::string listing_path(std::string_view kind, std::string_view cursor, const std::optional<std::string>& drive) {
  std::string path = "/api/v1/drive/sync/";
  path.append(kind);
  path.append("?limit=1000&cursor=");
  path.append(core::form_encode(cursor));
  if (drive) {
    path.append("&drive=");
    path.append(core::form_encode(*drive));
  }
  return path;
}

template <typename Page>
Result<Page, HubError> fetch_page(DriveTransport& drive, const std::string& path,
                                  Result<Page, std::string> (*decode)(std::string_view)) {
  auto response = drive_call(drive, drive_request("GET", path));
  if (!response) return fail(response.error());
  auto page = decode(response->body);
  if (!page) return fail(HubError{HubError::Kind::Invalid, 0, page.error()});
  return std::move(page.value());
}

// Children by parent id over the current tree, for removing subtrees; entries may go stale
// when a node moves, so each one is checked against the node's parent at use. The pair's root
// is never taken as a child: it follows only its own entries, so it stays wherever it moves,
// also into a folder the feed lists in the same page (and drops, being outside the pair).
class ChildIndex {
 public:
  explicit ChildIndex(const std::string& root_id) : root_id_(root_id) {}
  void build(const RemoteTree& tree) {
    built_ = true;
    for (const auto& [id, node] : tree)
      if (node.parent_id) children_[*node.parent_id].push_back(id);
  }
  bool built() const { return built_; }
  void add(const RNode& node) {
    if (built_ && node.parent_id) children_[*node.parent_id].push_back(node.id);
  }
  // Removes `id` and every node below it (found by parent id, also when `id` itself is absent).
  void remove_subtree(RemoteTree& tree, const NodeId& id) {
    if (!built_) build(tree);
    std::vector<NodeId> work{id};
    std::unordered_set<NodeId> done;
    while (!work.empty()) {
      NodeId current = std::move(work.back());
      work.pop_back();
      if (!done.insert(current).second) continue;
      tree.erase(current);
      auto listed = children_.find(current);
      if (listed == children_.end()) continue;
      for (const auto& child : listed->second) {
        auto node = tree.find(child);
        if (node != tree.end() && node->second.parent_id == current && child != root_id_) work.push_back(child);
      }
    }
  }

 private:
  const std::string& root_id_;
  bool built_ = false;
  std::unordered_map<NodeId, std::vector<NodeId>> children_;
};

// The pair's subtree of a snapshot: the root and what hangs below it through folders that
// are not trashed; each node is taken at most once, so a parent cycle cannot loop.
RemoteTree cut_to_subtree(std::unordered_map<NodeId, RNode>& all, const NodeId& root_id) {
  RemoteTree tree;
  auto root = all.find(root_id);
  if (root == all.end() || root->second.trashed_at()) return tree;
  std::unordered_map<NodeId, std::vector<const RNode*>> children;
  for (const auto& [id, node] : all)
    if (node.parent_id) children[*node.parent_id].push_back(&node);
  tree.insert(root->second);
  std::vector<NodeId> stack{root_id};
  while (!stack.empty()) {
    const NodeId folder = std::move(stack.back());
    stack.pop_back();
    auto listed = children.find(folder);
    if (listed == children.end()) continue;
    for (const RNode* child : listed->second) {
      if (child->trashed_at() || tree.contains(child->id)) continue;
      tree.insert(*child);
      if (child->is_folder()) stack.push_back(child->id);
    }
  }
  return tree;
}

enum class Sweep { First, Second };

// One change applied to the tree; false when it is deferred to the second sweep.
bool apply_change(const Change& change, const std::string& root_id, RemoteTree& tree, ChildIndex& index,
                  bool& new_folder, Sweep sweep) {
  if (!change.node) {
    index.remove_subtree(tree, change.node_id);
    return true;
  }
  const RNode& node = *change.node;
  // A node in a form the pair cannot hold leaves the pair's picture, as a listing leaves it out:
  // a rename to such a name is not lost, nor is the node later deleted under its old name.
  if (!taken_from_listing(node, root_id)) {
    index.remove_subtree(tree, change.node_id);
    return true;
  }
  if (node.id == root_id) {
    if (node.trashed_at()) tree.clear();
    else {
      tree.insert_or_assign(node);
      index.add(node);
    }
    return true;
  }
  if (node.trashed_at()) {
    index.remove_subtree(tree, node.id);
    return true;
  }
  if (node.parent_id && tree.contains(*node.parent_id)) {
    const bool known = tree.contains(node.id);
    tree.insert_or_assign(node);
    index.add(node);
    if (node.is_folder() && !known) new_folder = true;
    return true;
  }
  if (sweep == Sweep::First) return false;
  index.remove_subtree(tree, node.id);
  return true;
}

void apply_changes_page(const ChangesPage& page, const std::string& root_id, RemoteTree& tree, bool& new_folder) {
  ChildIndex index(root_id);
  std::vector<const Change*> deferred;
  for (const auto& change : page.items)
    if (!apply_change(change, root_id, tree, index, new_folder, Sweep::First)) deferred.push_back(&change);
  for (const Change* change : deferred) apply_change(*change, root_id, tree, index, new_folder, Sweep::Second);
}

// Steps up a parent chain before it is taken for a cycle; far more than a path may have.
constexpr std::size_t kMaxRecheckChainSteps = 4096;

bool feed_differs_from_tree(const std::optional<RNode>& now, const RemoteTree& tree, const NodeId& id) {
  auto known = tree.find(id);
  if (known == tree.end()) return now && !now->trashed_at();  // created since (and still there)
  if (!now || now->trashed_at()) return true;
  const RNode& was = known->second;
  return now->parent_id != was.parent_id || now->name != was.name || now->is_folder() != was.is_folder() ||
         (!now->is_folder() && now->sha256 != was.sha256);
}

std::optional<NodeId> tree_parent_of(const RemoteTree& tree, const NodeId& id) {
  auto known = tree.find(id);
  if (known == tree.end()) return std::nullopt;
  return known->second.parent_id;
}

// Adds to `changed` every queued node on the way up from `id` (itself included), each step
// taken by `parent_of`.
template <typename ParentOf>
void mark_queued_above(const NodeId& id, ParentOf&& parent_of, const std::unordered_set<NodeId>& queued,
                       std::unordered_set<NodeId>& changed) {
  std::optional<NodeId> at = id;
  for (std::size_t steps = 0; at && steps < kMaxRecheckChainSteps; ++steps) {
    if (queued.contains(*at)) changed.insert(*at);
    at = parent_of(*at);
  }
}

}  // namespace

Result<SnapPage, std::string> decode_snap_page(std::string_view text) {
  static const RecordFields kFields{{"items", "cursor", "more", "changes_cursor"}, 0};
  JsonPull in(text);
  SnapPage page;
  const bool read = read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_items(in, page.items, [&](RNode& n) { return read_rnode(in, n); });
      case 1: return in.read_string(page.cursor);
      case 2: return in.read_bool(page.more);
      default: return in.read_string(page.changes_cursor);
    }
  });
  if (!read || !in.finish()) return fail(in.error());
  keep_feed_position_in_bounds(page.changes_cursor);
  return page;
}

Result<ChangesPage, std::string> decode_changes_page(std::string_view text) {
  static const RecordFields kFields{{"items", "cursor", "more"}, 0};
  JsonPull in(text);
  ChangesPage page;
  const bool read = read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_items(in, page.items, [&](Change& c) { return read_change(in, c); });
      case 1: return in.read_string(page.cursor);
      default: return in.read_bool(page.more);
    }
  });
  if (!read || !in.finish()) return fail(in.error());
  keep_feed_position_in_bounds(page.cursor);
  return page;
}

Result<ChangesPage, HubError> fetch_remote_changes(DriveTransport& drive, std::string_view cursor,
                                                   const std::optional<std::string>& drive_name) {
  return fetch_page<ChangesPage>(drive, listing_path("changes", cursor, drive_name), &decode_changes_page);
}

Result<bool, HubError> read_changes_since(DriveTransport& drive, std::string& cursor,
                                          const std::optional<std::string>& drive_name,
                                          const std::function<void(Change&)>& visit) {
  for (std::uint32_t pages = 0; pages < kMaxListingPages; ++pages) {
    auto page = fetch_remote_changes(drive, cursor, drive_name);
    if (!page) return fail(page.error());
    for (auto& change : page->items) visit(change);
    cursor = std::move(page->cursor);
    if (!page->more) return true;
  }
  return false;
}

Result<RemoteListing, SyncError> read_remote_snapshot(DriveTransport& drive, const RemoteSource& source) {
  std::unordered_map<NodeId, RNode> all;
  std::string request_cursor, feed_cursor;
  for (std::uint32_t pages = 0; pages < kMaxListingPages;) {
    ++pages;
    const bool first_position = request_cursor.empty();
    auto page = fetch_page<SnapPage>(drive, listing_path("snapshot", request_cursor, source.drive), &decode_snap_page);
    if (!page) return fail(SyncError::from_hub(page.error()));
    if (first_position) feed_cursor = page->changes_cursor;
    for (auto& node : page->items) {
      // Left out, it also takes the place of what an earlier page said of it.
      if (!taken_from_listing(node, source.root_id)) {
        all.erase(node.id);
        continue;
      }
      NodeId id = node.id;
      all.insert_or_assign(std::move(id), std::move(node));
    }
    if (all.size() > kMaxSnapshotNodes) return fail(SyncError::too_many());
    if (!page->more) return RemoteListing{cut_to_subtree(all, source.root_id), std::move(feed_cursor)};
    request_cursor = std::move(page->cursor);
  }
  // A listing cut off at the page limit is not the drive's tree.
  return fail(SyncError::too_many());
}

Result<void, SyncError> fetch_remote_snapshot(DriveTransport& drive, const RemoteSource& source, PairState& state) {
  auto listed = read_remote_snapshot(drive, source);
  if (!listed) return fail(listed.error());
  state.tree = std::move(listed->tree);
  state.cursor = std::move(listed->changes_cursor);
  return {};
}

Result<void, SyncError> refresh_remote_tree(DriveTransport& drive, const RemoteSource& source, PairState& state) {
  if (state.tree.empty() || state.cursor.empty()) return fetch_remote_snapshot(drive, source, state);
  bool new_folder = false;
  // A folder the feed brings in comes without its items, which only a listing gives: a pass that
  // fails before that listing keeps no feed position, so the next pass lists the drive.
  const auto listing_owed = [&](Result<void, SyncError> outcome) {
    if (!outcome && new_folder) state.cursor.clear();
    return outcome;
  };
  for (std::uint32_t pages = 0; pages < kMaxListingPages;) {
    ++pages;
    auto page = fetch_remote_changes(drive, state.cursor, source.drive);
    if (!page) {
      const HubError& error = page.error();
      const bool unreadable = error.kind == HubError::Kind::Invalid ||
                              (error.kind == HubError::Kind::Http && error.status == 422);
      if (unreadable) return listing_owed(fetch_remote_snapshot(drive, source, state));
      return listing_owed(fail(SyncError::from_hub(error)));
    }
    apply_changes_page(*page, source.root_id, state.tree, new_folder);
    // The listing's limit holds for the feed too: past it, the record outgrows any state file.
    if (state.tree.size() > kMaxSnapshotNodes) return fail(SyncError::too_many());
    state.cursor = std::move(page->cursor);
    if (!page->more) break;
  }
  if (new_folder) return listing_owed(fetch_remote_snapshot(drive, source, state));
  return {};
}

DriveRecheck::DriveRecheck(DriveTransport& drive, const RemoteSource& source, const PairState& state,
                           std::unordered_set<NodeId> queued)
    : drive_(drive), source_(source), tree_(state.tree), queued_(std::move(queued)), cursor_(state.cursor) {}

Result<void, HubError> DriveRecheck::look_before(const NodeId& next) {
  if (hold_all_) return {};
  if (!cursor_.empty()) return look_at_feed();
  auto known = tree_.find(next);
  if (known == tree_.end() || known->second.is_folder()) return look_at_listing();
  return look_at_node(next);
}

Result<void, HubError> DriveRecheck::look_at_feed() {
  std::unordered_set<NodeId> said;  // the nodes this look heard of
  auto ended = read_changes_since(drive_, cursor_, source_.drive, [&](Change& change) {
    if (hold_all_) return;
    said.insert(change.node_id);
    latest_.insert_or_assign(std::move(change.node_id), std::move(change.node));
    hold_all_ = latest_.size() > kMaxSnapshotNodes;
  });
  if (!ended) return fail(ended.error());
  if (!ended.value()) hold_all_ = true;
  if (hold_all_) return {};
  for (const NodeId& id : said) mark(id);
  return {};
}

Result<void, HubError> DriveRecheck::look_at_listing() {
  auto listed = read_remote_snapshot(drive_, source_);
  if (!listed) {
    if (const HubError* hub = hub_error_of(listed.error())) return fail(*hub);
    hold_all_ = true;  // too many to list: nothing is known
    return {};
  }
  latest_.clear();
  for (const auto& [id, node] : listed->tree) latest_.insert_or_assign(id, node);
  for (const auto& [id, node] : tree_)
    if (!listed->tree.contains(id)) latest_.insert_or_assign(id, std::nullopt);  // gone since
  for (const auto& [id, now] : latest_) mark(id);
  // A listing that gives a feed position lets the next look read only what changed since.
  cursor_ = std::move(listed->changes_cursor);
  return {};
}

Result<void, HubError> DriveRecheck::look_at_node(const NodeId& id) {
  if (!is_valid_node_id(id.str())) return {};  // never sent: its deletion fails on the same test
  auto answer = drive_call(drive_, drive_request("GET", "/api/v1/drive/nodes/" + id.str()));
  if (!answer) {
    if (answer.error().kind != HubError::Kind::NotFound) return fail(answer.error());
    latest_.insert_or_assign(id, std::nullopt);  // gone, or out of reach
    mark(id);
    return {};
  }
  auto node = decode_node(answer->body);
  if (!node) return fail(HubError{HubError::Kind::Invalid, 0, node.error()});
  if (node->id != id) return fail(HubError{HubError::Kind::Invalid, 0, "id"});
  // An answer without the file's digest cannot tell an edit.
  if (!node->is_folder() && node->sha256.empty()) return look_at_listing();
  latest_.insert_or_assign(id, std::move(node.value()));
  mark(id);
  return {};
}

void DriveRecheck::mark(const NodeId& id) {
  const std::optional<RNode>& now = latest_.at(id);
  if (!feed_differs_from_tree(now, tree_, id)) return;
  const auto parent_now = [&](const NodeId& at) -> std::optional<NodeId> {
    if (auto said = latest_.find(at); said != latest_.end()) {
      if (!said->second) return std::nullopt;
      return said->second->parent_id;
    }
    return tree_parent_of(tree_, at);
  };
  const auto parent_before = [&](const NodeId& at) { return tree_parent_of(tree_, at); };
  mark_queued_above(id, parent_now, queued_, changed_);
  mark_queued_above(id, parent_before, queued_, changed_);
}

}  // namespace varnisk::sync
