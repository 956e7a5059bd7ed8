#include "sync/engine/sync_pass.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "sync/engine/apply_plan.h"
#include "sync/engine/comparison.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/local_trash.h"
#include "sync/engine/moves.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/remote_tree.h"
#include "sync/engine/remote_view.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

constexpr std::string_view kNameCollision = "name-collision";

// The least key at the three positions, or none when all three are at their ends.
template <typename L, typename R, typename B>
std::optional<PathKey> least_key(const L& l, const LocalTree& local, const R& r, const RemoteView& remote,
                                       const B& b, const BaseEntries& base) {
  std::optional<PathKey> least;
  if (l != local.end()) least = l->first;
  if (r != remote.end() && (!least || r->first < *least)) least = r->first;
  if (b != base.end() && (!least || b->first < *least)) least = b->first;
  return least;
}

// Every path of the three views once, in byte order, from the given positions on, copied
// into one buffer so that the views may change while the list is walked.
class PathList {
 public:
  void build(LocalTree::const_iterator l, const LocalTree& local, RemoteView::const_iterator r,
             const RemoteView& remote, BaseEntries::const_iterator b, const BaseEntries& base) {
    for (;;) {
      const std::optional<PathKey> next = least_key(l, local, r, remote, b, base);
      if (!next) break;
      const std::size_t start = bytes_.size();
      next->append_to(bytes_);
      spans_.emplace_back(start, bytes_.size() - start);
      if (l != local.end() && l->first == *next) ++l;
      if (r != remote.end() && r->first == *next) ++r;
      if (b != base.end() && b->first == *next) ++b;
    }
  }
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(spans_[i].first, spans_[i].second);
  }

 private:
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

void phase_done(const PassContext& pass, std::string_view phase) {
  if (pass.services.phase_done) pass.services.phase_done(phase);
}

bool is_writable_role(std::string_view role) { return role.empty() || role == "manager" || role == "editor"; }

Result<LocalScan, SyncError> scan(PassContext& pass) {
  auto job = [&pass]() { return scan_local_tree(pass.fs(), pass.pair.ignore, pass.state.entries); };
  Result<LocalScan, std::string> scanned = fail(std::string());
  if (pass.services.run_scan) {
    auto ran = pass.services.run_scan(job);
    if (!ran) return fail(SyncError::io_error(ran.error()));
    scanned = std::move(ran.value());
  } else {
    scanned = job();
  }
  if (!scanned) return fail(sync_error_from_io(scanned.error()));
  return std::move(scanned.value());
}

// Keys that two local names share are left alone on both sides, every pass, with an error.
void set_aside_collisions(PassContext& pass, std::vector<std::string> collisions) {
  for (const auto& key : collisions) {
    erase_subtree(pass.local, key);
    erase_subtree(pass.remote, key);
    pass.record_error(key, kNameCollision);
  }
  pass.collisions = std::move(collisions);
}

bool under_any(const std::vector<std::string>& prefixes, std::string_view path) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return path_is_same_or_under(path, p); });
}

// The paths of the three views in byte order, walked in step: each view's iterator moves
// past the keys it shares with the current path.
class MergedWalk {
 public:
  explicit MergedWalk(PassContext& pass)
      : pass_(pass), l_(pass.local.begin()), r_(pass.remote.begin()), b_(pass.state.entries.begin()) {}

  // The next path and its entries (null where a view lacks it); false at the end.
  // The key's text lasts until the next call.
  bool next(std::string_view& key, LocalEntry*& local, RemoteEntry*& remote, Base*& base) {
    const std::optional<PathKey> least = least_key(l_, pass_.local, r_, pass_.remote, b_, pass_.state.entries);
    if (!least) return false;
    text_.clear();
    least->append_to(text_);
    key = text_;
    local = take(l_, pass_.local, *least);
    remote = take(r_, pass_.remote, *least);
    base = take(b_, pass_.state.entries, *least);
    return true;
  }
  // The paths not yet walked.
  void list_rest(PathList& list) const {
    list.build(l_, pass_.local, r_, pass_.remote, b_, pass_.state.entries);
  }

 private:
  template <typename Map>
  static typename Map::mapped_type* take(typename Map::iterator& at, Map& map, const PathKey& key) {
    if (at == map.end() || at->first != key) return nullptr;
    return &(at++)->second;
  }

  PassContext& pass_;
  LocalTree::iterator l_;
  RemoteView::iterator r_;
  BaseEntries::iterator b_;
  std::string text_;  // the current key's
};

// After the first decision that changes the views: the rest of the paths as listed before
// that decision, each looked up again, since a decision may add or remove entries.
Result<void, SyncError> decide_listed_paths(PassContext& pass, PlanState& plan, const LeftAlone& left_alone,
                                            const PathList& paths, std::string_view after) {
  KeyCursor local(pass.local);
  KeyCursor remote(pass.remote);
  KeyCursor base(pass.state.entries);
  local.reseek(after);
  remote.reseek(after);
  base.reseek(after);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view key = paths[i];
    if (plan.inside_earlier_work(key) || left_alone(key)) continue;
    LocalEntry* here = local.at(key);
    Base* agreed = base.at(key);
    auto decided = decide_path(pass, key, here, remote.at(key), agreed, plan.refused);
    if (!decided) {
      pass.record_error(key, sync_error_text(decided.error()));
      continue;
    }
    if (decided->decision == Decision::Nothing || keep_identity(*decided, here, agreed)) continue;
    if (auto done = carry_out_decision(pass, plan, key, *decided); !done) return done;
    local.reseek(key);
    remote.reseek(key);
    base.reseek(key);
  }
  return {};
}

// Decides every path of the three views. Until a decision changes something (in a pass
// without changes, never) the views are walked in step with no list and no lookups.
Result<void, SyncError> decide_every_path(PassContext& pass, PlanState& plan, const LeftAlone& left_alone) {
  MergedWalk walk(pass);
  std::string_view key;
  LocalEntry* local = nullptr;
  RemoteEntry* remote = nullptr;
  Base* base = nullptr;
  while (walk.next(key, local, remote, base)) {
    if (plan.inside_earlier_work(key) || left_alone(key)) continue;
    auto decided = decide_path(pass, key, local, remote, base, plan.refused);
    if (!decided) {
      pass.record_error(key, sync_error_text(decided.error()));
      continue;
    }
    if (decided->decision == Decision::Nothing || keep_identity(*decided, local, base)) continue;
    PathList rest;
    walk.list_rest(rest);
    const std::string owned(key);  // the decision may erase the entries the key lives in
    if (auto done = carry_out_decision(pass, plan, owned, *decided); !done) return done;
    return decide_listed_paths(pass, plan, left_alone, rest, owned);
  }
  return {};
}

// Files new on both sides are told apart by content. A first pass over a folder that already
// holds a copy of the drive's files hashes every one of them, so they are read side by side
// before the decisions, which then find each digest in the pass's cache.
void hash_files_new_on_both_sides(PassContext& pass, const LeftAlone& left_alone) {
  if (pass.read_only || !pass.fs().lists_concurrently()) return;
  std::vector<std::string> paths;
  auto remote = pass.remote.begin();
  auto base = pass.state.entries.begin();
  for (const auto& [key, local] : pass.local) {
    if (local.dir) continue;
    // The base first: a path it holds is no new one, and its drive node need not be looked at.
    while (base != pass.state.entries.end() && base->first < key) ++base;
    if (base != pass.state.entries.end() && base->first == key) continue;
    while (remote != pass.remote.end() && remote->first < key) ++remote;
    if (remote == pass.remote.end()) break;
    if (remote->first != key || remote->second.node()->is_folder()) continue;
    if (!left_alone(key.str())) paths.push_back(pass.local.disk_path(local));
  }
  if (paths.size() < 2) return;
  hash_files_side_by_side(pass.fs(), paths, pass.hashes, std::min(4u, std::thread::hardware_concurrency()));
}

// A cached node that disagreed with its content leaves the cache; without the change-feed
// position the next pass reads the full listing, which brings the node back as the drive has
// it (the feed alone would leave it out, and its path would look deleted).
void drop_stale_nodes(PassContext& pass) {
  if (pass.stale_nodes.empty()) return;
  for (const NodeId& id : pass.stale_nodes) pass.state.tree.erase(id);
  pass.state.cursor.clear();
}

Result<PassOutcome, SyncError> run_pass_steps(PassContext& pass) {
  PairState& state = pass.state;
  const PairInputs& pair = pass.pair;
  if (!pass.fs().root_is_folder()) return fail(SyncError::local_missing());
  if (auto go_on = pass.check_stop(); !go_on) return fail(go_on.error());
  const RemoteSource source{pair.root_id, pair.drive};
  if (auto refreshed = refresh_remote_tree(pass.drive(), source, state); !refreshed) return fail(refreshed.error());
  phase_done(pass, "refresh");
  auto root = state.tree.find(pair.root_id);
  if (root == state.tree.end()) return fail(SyncError::remote_missing());
  pass.read_only = !is_writable_role(root->second.role());
  pass.outcome.read_only = pass.read_only;

  put_back_staged_items(pass);  // what a pass cut short left between its two looks
  auto scanned = scan(pass);
  if (!scanned) return fail(scanned.error());
  phase_done(pass, "scan");
  pass.local = std::move(scanned->tree);
  pass.remote.build(pair.root_id, pair.ignore, state.entries);
  set_aside_collisions(pass, std::move(scanned->collisions));
  pass.start_ns = pass.now_ns();

  const LeftAlone left_alone = [&pass](std::string_view path) {
    if (!pass.collisions.empty() && under_any(pass.collisions, path)) return true;
    if (has_ancestor_in(pass.left_for_later, path)) return true;
    if (pass.remote.unresolved().empty()) return false;
    auto base = pass.state.entries.find(path);
    return base != pass.state.entries.end() && pass.remote.unresolved().contains(base->second.id);
  };
  if (auto go_on = pass.check_stop(); !go_on) return fail(go_on.error());
  auto gone = carry_out_moves(pass, left_alone);
  if (!gone) return fail(gone.error());

  PlanState plan;
  plan.refused = run_mass_delete_guard(pass, left_alone, gone.value());
  hash_files_new_on_both_sides(pass, left_alone);
  if (auto decided = decide_every_path(pass, plan, left_alone); !decided) return fail(decided.error());
  // While deletions are held, only those the user let go are planned.
  if (auto deleted = delete_planned_on_server(pass, plan); !deleted) return fail(deleted.error());
  if (auto go_on = pass.check_stop(); !go_on) return fail(go_on.error());
  purge_local_trash(pass);
  phase_done(pass, "compare");
  return std::move(pass.outcome);
}

}  // namespace

Result<PassOutcome, SyncError> run_sync_pass(PassServices services, const PairInputs& pair, PairState& state) {
  PassContext pass{services, pair, state, {}, false, 0, {}, RemoteSide(state.tree), {}, {}, {}, {}, {}};
  auto result = run_pass_steps(pass);
  drop_stale_nodes(pass);
  // A stop cuts the transfer under way, which fails as the server's failure would: the pass
  // ended because it was told to.
  if (!result && result.error().kind == SyncError::Kind::Hub && pass.stopped()) return fail(SyncError::stopped());
  return result;
}

}  // namespace varnisk::sync
