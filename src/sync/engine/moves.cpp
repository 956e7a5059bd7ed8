#include "sync/engine/moves.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sync/engine/folder_ops.h"
#include "sync/engine/path_ops.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

constexpr int kLocalMoveRounds = 3;

std::size_t depth_of(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

struct Move {
  std::string from;
  std::string to;
};

bool same_as_base(const LocalEntry& local, const Base& base) {
  return local.dir || (base.mtime >= 0 && local.size == base.size && local.mtime == static_cast<std::uint64_t>(base.mtime));
}

// The names directly inside `folder` among the keys of `map`.
template <typename Map>
std::set<std::string, std::less<>> names_inside(const Map& map, std::string_view folder) {
  std::set<std::string, std::less<>> names;
  for (auto it = map.lower_bound(folder); it != map.end(); ++it) {
    const std::string key = it->first.str();
    if (!key.starts_with(folder)) break;
    if (!path_is_under(key, folder)) continue;
    const std::string_view rest = std::string_view(key).substr(folder.size() + 1);
    if (rest.find('/') == std::string_view::npos) names.emplace(rest);
  }
  return names;
}

bool is_in_moved(const std::vector<std::string>& moved, std::string_view path) {
  return std::any_of(moved.begin(), moved.end(), [&](const std::string& m) { return path_is_same_or_under(path, m); });
}

bool is_exactly_moved(const std::vector<std::string>& moved, std::string_view path) {
  return std::find(moved.begin(), moved.end(), path) != moved.end();
}

struct Candidate {
  std::string key;
  LocalEntry entry;
};

using IdPlaces = ByHeldNodeId<PathKey>;  // node id -> base path
using GoneEntries = std::vector<std::pair<std::string, Base>>;

// Whether the local item is the one the base entry was synced from, where both know their
// identity; none where either does not (a state from before, or a file system without lasting
// inode numbers), and content has to tell.
std::optional<bool> is_same_item(const LocalEntry& local, const Base& base) {
  if (!local.identity().known() || !base.identity().known()) return std::nullopt;
  return local.identity() == base.identity() && static_cast<bool>(local.dir) == base.dir;
}

using IdentitySet = std::unordered_set<ItemIdentity, ItemIdentityHash>;

// The new local items by their identity, where they have one.
class ItemsByIdentity {
 public:
  explicit ItemsByIdentity(const std::vector<Candidate>& fresh) {
    for (std::size_t i = 0; i < fresh.size(); ++i)
      if (fresh[i].entry.identity().known()) index_.emplace(fresh[i].entry.identity(), i);
  }
  // The new item that is the base entry's own.
  std::optional<std::size_t> find(const Base& base, const std::vector<Candidate>& fresh) const {
    if (!base.identity().known()) return std::nullopt;
    const auto at = index_.find(base.identity());
    if (at == index_.end() || static_cast<bool>(fresh[at->second].entry.dir) != base.dir) return std::nullopt;
    return at->second;
  }

 private:
  std::unordered_map<ItemIdentity, std::size_t, ItemIdentityHash> index_;
};

// Where the drive moved an item too, a new local item may be taken for it by content only where
// identity cannot tell.
bool identity_cannot_tell(const LocalEntry& local, const Base& base) { return !is_same_item(local, base).has_value(); }

// Whether content may pair a new local item with a vanished base item. It must where either lacks
// an identity. Where both know theirs and they differ, it may only where identity pairs neither with
// another item: a new item that is no agreed item's own (a copy: "Save as" under a new name, a move
// across mounts, `cp` then `rm`) and a vanished item that no local item is (deleted, not moved over
// another path). The look over the base and the local tree is taken once, when first needed.
class ContentMatch {
 public:
  ContentMatch(const PassContext& pass, const GoneEntries& vanished, const std::vector<Candidate>& fresh)
      : pass_(pass), vanished_(vanished), fresh_(fresh) {}

  bool may_tell(const LocalEntry& candidate, const Base& vanished) {
    if (is_same_item(candidate, vanished).value_or(false)) return false;  // identity tells
    if (!candidate.identity().known() || !vanished.identity().known()) return true;
    look_around();
    return !agreed_fresh_.contains(candidate.identity()) && !vanished_here_.contains(vanished.identity());
  }

 private:
  void look_around() {
    if (looked_) return;
    looked_ = true;
    IdentitySet vanished, fresh;
    for (const auto& [path, base] : vanished_)
      if (base.identity().known()) vanished.insert(base.identity());
    for (const Candidate& candidate : fresh_)
      if (candidate.entry.identity().known()) fresh.insert(candidate.entry.identity());
    for (const auto& [key, local] : pass_.local)
      if (local.identity().known() && vanished.contains(local.identity())) vanished_here_.insert(local.identity());
    for (const auto& [path, base] : pass_.state.entries)
      if (base.identity().known() && fresh.contains(base.identity())) agreed_fresh_.insert(base.identity());
  }

  const PassContext& pass_;
  const GoneEntries& vanished_;
  const std::vector<Candidate>& fresh_;
  bool looked_ = false;
  IdentitySet vanished_here_;  // vanished items' identities some local item has
  IdentitySet agreed_fresh_;   // new items' identities some base entry has
};

// One walk of the base against the other two views, for the moves and the guard.
struct BaseSurvey {
  // For each node id, the last base path holding it where the remote view does not hold
  // that node at the same path (in a pass without remote moves, none).
  IdPlaces elsewhere;
  // Base paths the local tree lacks while the remote view holds the same node with the
  // same content, outside the paths left alone.
  GoneEntries gone;
  // Base paths that neither side holds any more, whose node the drive deleted (it is gone from the
  // tree), outside the paths left alone: deleted there, and here deleted or moved.
  GoneEntries deleted_on_drive;
};

BaseSurvey survey_base(const PassContext& pass, const LeftAlone& left_alone) {
  BaseSurvey survey;
  KeyCursor local(pass.local);
  KeyCursor remote(pass.remote);
  for (const auto& [path, base] : pass.state.entries) {
    const NodeId& id = base.id;
    const bool here_locally = local.at(path) != nullptr;
    const RemoteEntry* there = remote.at(path);
    if (!there || there->node()->id != id) {
      survey.elsewhere.insert_or_assign(std::cref(id), path);
      if (!there && !here_locally && !pass.state.tree.contains(id) && !left_alone(path.str()))
        survey.deleted_on_drive.emplace_back(path.str(), base);
      continue;
    }
    if (!here_locally && (base.dir || there->node()->sha256 == base.sha) && !left_alone(path.str()))
      survey.gone.emplace_back(path.str(), base);
  }
  return survey;
}

// Each remote node whose id the base knows at another path, in remote path order: the node
// moved from the last base path with that id. A base entry whose own path holds the same
// node needs no lookup: a node has one path in the view, so only the base entries of
// `elsewhere` can place it elsewhere, and only one after its path outranks it.
std::vector<Move> find_remote_moves(const RemoteView& remote, const BaseEntries& entries, const IdPlaces& elsewhere) {
  std::vector<Move> moves;
  if (elsewhere.empty()) return moves;
  KeyCursor base(entries);
  for (const auto& [path, entry] : remote) {
    const NodeId& id = entry.node()->id;
    auto known = elsewhere.find(std::cref(id));
    if (known == elsewhere.end()) continue;
    const Base* here = base.at(path);
    if (!here || here->id != id || known->second > path) moves.push_back({known->second.str(), path.str()});
  }
  return moves;
}

SyncError state_not_kept(const Status& failure) { return SyncError::io_error("durum kaydedilemedi: " + failure.error()); }

// A carried-out move is on both sides at once, while the base would hold the old paths until
// the end of the pass: cut short there, every item moved would look new on both sides, and a
// file the other side deleted meanwhile would come back. So each move is kept (a line of the
// state's journal, written at once) and the moves are on disk before the pass goes on past them;
// a move that cannot be kept ends the pass.
Result<void, SyncError> keep_move(PassContext& pass, const MoveRecord& move) {
  if (!pass.services.moves) return {};
  if (Status kept = pass.services.moves->keep(pass.state, move); !kept) return fail(state_not_kept(kept));
  return {};
}

// The local file holds the base file's content. A file that cannot be read does not.
bool has_content_of(PassContext& pass, const LocalEntry& local, const Base& base, HashCache& hashes) {
  if (local.dir || base.dir || local.size != base.size) return false;
  auto hash = local_file_sha256(pass.fs(), pass.local.disk_path(local), hashes);
  return hash && hash.value() == base.sha;
}

// Whether some file below the vanished folder `from` is at the same place below `to` with the
// same content. Names alone do not tell a folder: month folders share every name, and a new
// folder may repeat the names of a deleted one. A file that cannot be read proves nothing, and
// neither does an empty one: its content is every empty file's.
bool holds_a_file_of(PassContext& pass, std::string_view from, std::string_view to, HashCache& hashes) {
  for (auto it = pass.state.entries.lower_bound(from); it != pass.state.entries.end(); ++it) {
    const std::string key = it->first.str();
    if (!key.starts_with(from)) break;
    const Base& base = it->second;
    if (base.dir || base.size == 0 || !path_is_under(key, from)) continue;
    auto local = pass.local.find(std::string(to) + key.substr(from.size()));
    if (local != pass.local.end() && has_content_of(pass, local->second, base, hashes)) return true;
  }
  return false;
}

// A drive move that an earlier pass already repeated here (or made there) but was cut short
// before its state kept it: nothing is left at the old path, and the item at the new path is
// the moved one (a file of the base's content; a folder holding a file of it at the same place).
// Only the base has still to follow.
bool made_before(PassContext& pass, const Move& move, const Base& base, HashCache& hashes) {
  if (pass.local.contains(move.from)) return false;
  auto local = pass.local.find(move.to);
  if (local == pass.local.end() || local->second.dir != base.dir) return false;
  if (const auto same = is_same_item(local->second, base)) return *same;
  return base.dir ? holds_a_file_of(pass, move.from, move.to, hashes) : has_content_of(pass, local->second, base, hashes);
}

// A vanished folder (index into the gone list) and a new local folder (index into the new
// list) with the same names directly inside and a file in common.
struct FolderMatch {
  std::size_t gone;
  std::size_t fresh;
};

std::vector<FolderMatch> match_folders(PassContext& pass, const GoneEntries& gone, const std::vector<Candidate>& fresh,
                                       ContentMatch& content, HashCache& hashes) {
  std::vector<FolderMatch> matches;
  for (std::size_t g = 0; g < gone.size(); ++g) {
    const auto& [path, base] = gone[g];
    if (!base.dir) continue;
    const auto signature = names_inside(pass.state.entries, path);
    if (signature.empty()) continue;
    for (std::size_t f = 0; f < fresh.size(); ++f) {
      const Candidate& candidate = fresh[f];
      if (!candidate.entry.dir || !content.may_tell(candidate.entry, base)) continue;
      if (names_inside(pass.local, candidate.key) != signature) continue;
      if (holds_a_file_of(pass, path, candidate.key, hashes)) matches.push_back({g, f});
    }
  }
  return matches;
}

// The new folder that vanished folder `g` moved to: only when it is the one match of `g` and
// no other vanished folder still in play matches it too. An ambiguous folder counts as
// deleted and created, so the drive's trash keeps the old files instead of another
// folder's bytes being written over them.
std::optional<std::size_t> sole_match(const std::vector<FolderMatch>& matches, std::size_t g, const GoneEntries& gone,
                                      const std::vector<Candidate>& fresh, const std::vector<std::string>& moved) {
  std::optional<std::size_t> only;
  for (const FolderMatch& m : matches) {
    if (m.gone != g || is_exactly_moved(moved, fresh[m.fresh].key)) continue;
    if (only) return std::nullopt;
    only = m.fresh;
  }
  if (!only) return std::nullopt;
  for (const FolderMatch& m : matches)
    if (m.fresh == *only && m.gone != g && !is_in_moved(moved, gone[m.gone].first)) return std::nullopt;
  return only;
}

// Local entries that neither the base nor the drive knows, outside the paths left alone.
std::vector<Candidate> new_local_items(const PassContext& pass, const LeftAlone& left_alone) {
  std::vector<Candidate> fresh;
  for_each_key_missing_in(pass.local, pass.state.entries, [&](std::string_view key, const LocalEntry& entry) {
    if (!left_alone(key) && is_new_local_path(key, pass.state.entries, pass.remote)) fresh.push_back({std::string(key), entry});
  });
  return fresh;
}

// Where the item at base path `from` went here when the drive moved it too: the one new
// local item with its content (for a folder, the same names directly inside and a file in
// common). None when there is none, or more than one.
std::optional<Candidate> moved_here_too(PassContext& pass, std::string_view from, const Base& base,
                                        const std::vector<Candidate>& fresh, HashCache& hashes) {
  for (const Candidate& candidate : fresh)
    if (is_same_item(candidate.entry, base).value_or(false)) return candidate;
  const auto signature = base.dir ? names_inside(pass.state.entries, from) : std::set<std::string, std::less<>>{};
  if (base.dir && signature.empty()) return std::nullopt;
  std::optional<Candidate> found;
  for (const Candidate& candidate : fresh) {
    if (candidate.entry.dir != base.dir || !identity_cannot_tell(candidate.entry, base)) continue;
    if (base.dir) {
      if (names_inside(pass.local, candidate.key) != signature || !holds_a_file_of(pass, from, candidate.key, hashes)) continue;
    } else if (!has_content_of(pass, candidate.entry, base, hashes)) {
      continue;
    }
    if (found) return std::nullopt;
    found = candidate;
  }
  return found;
}

// An item moved on both sides (to different places) follows the drive's move, so that one
// copy stays instead of one at each place. True when the base or the local tree changed.
Result<bool, SyncError> carry_out_remote_moves(PassContext& pass, const LeftAlone& left_alone, const IdPlaces& elsewhere,
                                               HashCache& hashes) {
  std::vector<Move> moves = find_remote_moves(pass.remote, pass.state.entries, elsewhere);
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Move& a, const Move& b) { return depth_of(a.to) < depth_of(b.to); });
  std::optional<std::vector<Candidate>> fresh;  // made when first needed; again after a move
  bool changed = false;
  for (const Move& move : moves) {
    if (pass.stopped()) break;
    if (left_alone(move.from) || left_alone(move.to)) continue;
    auto base = pass.state.entries.find(move.from);
    auto remote = pass.remote.find(move.to);
    if (base == pass.state.entries.end() || remote == pass.remote.end() || !remote->second.valid_names()) continue;
    if (pass.local.contains(move.to)) {
      if (made_before(pass, move, base->second, hashes)) {
        rekey_entries(pass.state.entries, move.from, move.to);
        fresh.reset();
        changed = true;
      }
      continue;
    }
    std::string local_key = move.from;
    auto local = pass.local.find(move.from);
    if (local == pass.local.end()) {
      if (!fresh) fresh = new_local_items(pass, left_alone);
      auto here = moved_here_too(pass, move.from, base->second, *fresh, hashes);
      if (!here) continue;
      local_key = here->key;
      local = pass.local.find(local_key);
    } else if (!same_as_base(local->second, base->second)) {
      continue;
    }
    const std::string_view new_parent = path_parent(move.to);
    std::string parent_on_disk(new_parent);
    if (auto parent = pass.local.find(new_parent); parent != pass.local.end()) parent_on_disk = pass.local.disk_path(parent->second);
    const std::string target = join_relative(parent_on_disk, remote->second.node()->name);
    const std::string old_disk = pass.local.disk_path(local->second);
    // Not moved here, the item is gone from the drive at its old place, as for any other.
    if (would_lie_too_deep(pass.local, local_key, old_disk, target)) continue;
    if (target.size() > old_disk.size()) {
      auto below = reach_needed_below(pass.fs(), old_disk, local->second.dir);
      if (!below || (below.value() && !is_within_reach(target, *below.value()))) continue;
    }
    if (!parent_on_disk.empty()) (void)pass.fs().make_folders(parent_on_disk);
    if (!pass.fs().rename(old_disk, target, false)) continue;
    ++pass.outcome.moved;
    const MoveRecord record{move.from, move.to};
    apply_move(pass.state, record);
    rekey_local_tree(pass.local, local_key, move.to, old_disk, target);
    fresh.reset();
    changed = true;
    if (auto kept = keep_move(pass, record); !kept) return fail(kept.error());
  }
  return changed;
}

// One request that gives the node its new name and parent, sending only what changed. False when
// the drive refused it otherwise than by an outage: the match then counts as a deletion and a new item.
Result<bool, SyncError> send_move(PassContext& pass, const Base& base, std::string_view from, std::string_view to,
                                  const std::string& parent, const std::string& new_name) {
  std::optional<std::string> send_name, send_parent;
  if (path_file_name(from) != path_file_name(to)) send_name = new_name;
  if (path_parent(from) != path_parent(to)) send_parent = parent;
  auto updated = update_remote_node(pass.drive(), base.id.str(), send_parent, send_name);
  if (updated) return true;
  if (is_outage(updated.error())) return fail(SyncError::from_hub(updated.error()));
  return false;
}

// A carried-out match as the state keeps it. A file that is not the vanished item itself takes its
// entry from the file at its new path as it is on disk now; the same item keeps its entry as it was,
// so an edit made with the move is then seen and sent.
MoveRecord local_move_record(PassContext& pass, const std::string& from, const Base& base, const Candidate& to,
                             bool same_item, NodePlace node) {
  MoveRecord record{from, to.key};
  record.node = std::move(node);
  if (base.dir || same_item) return record;
  auto synced = synced_file_base(pass.fs(), base.id, base.sha, pass.local.disk_path(to.entry), stamp_of(to.entry),
                                 pass.stamp_trust());
  record.target = synced ? MoveRecord::Target::Replaced : MoveRecord::Target::Dropped;
  if (synced) record.base = std::move(*synced);
  return record;
}

// One round of local moves: vanished base items matched with new local items, each match repeated
// on the drive with one request. A vanished item is matched first by identity: the same item,
// whatever else changed in it or inside it. Only where identity cannot tell (a state from before, a
// file system without lasting inode numbers, a copy) do the names inside a folder and a file's
// content. The steps: folders by identity, folders by names and content, then files.
class LocalMoves {
 public:
  LocalMoves(PassContext& pass, const LeftAlone& left_alone, const GoneEntries& gone, HashCache& hashes)
      : pass_(pass), gone_(gone), hashes_(hashes), fresh_(new_local_items(pass, left_alone)), by_identity_(fresh_),
        content_(pass, gone, fresh_) {}

  Result<void, SyncError> folders_by_identity() {
    for (const auto& [path, base] : gone_) {
      if (!base.dir || is_in_moved(moved_, path)) continue;
      if (const auto found = own_new_item(base))
        if (auto done = carry_out(path, base, fresh_[*found], true); !done) return fail(done.error());
    }
    return {};
  }

  // Only while few folders vanished and few are new: the search compares every pair of them.
  Result<void, SyncError> folders_by_names_and_content() {
    const auto gone_folders = std::count_if(gone_.begin(), gone_.end(), [](const auto& g) { return g.second.dir; });
    const auto fresh_folders = std::count_if(fresh_.begin(), fresh_.end(), [](const Candidate& c) { return c.entry.dir; });
    if (gone_folders >= 51 || fresh_folders >= 201) return {};
    const std::vector<FolderMatch> matches = match_folders(pass_, gone_, fresh_, content_, hashes_);
    for (std::size_t g = 0; g < gone_.size(); ++g) {
      const auto& [path, base] = gone_[g];
      if (!base.dir || is_in_moved(moved_, path)) continue;
      const auto only = sole_match(matches, g, gone_, fresh_, moved_);
      if (!only) continue;
      if (auto done = carry_out(path, base, fresh_[*only], false); !done) return fail(done.error());
    }
    return {};
  }

  // The files a folder's move did not take along: each to its own new item, else to the first free
  // new file of its content.
  Result<void, SyncError> files() {
    for (const auto& [path, base] : gone_) {
      if (base.dir || is_in_moved(moved_, path) || !pass_.state.entries.contains(path)) continue;
      const auto own = own_new_item(base);
      auto found = own ? Result<std::optional<std::size_t>, SyncError>(own) : file_of_its_content(base);
      if (!found) return fail(found.error());
      if (!found.value()) continue;
      if (auto done = carry_out(path, base, fresh_[*found.value()], own.has_value()); !done) return fail(done.error());
    }
    return {};
  }

 private:
  // The new item that is the vanished one itself, still free.
  std::optional<std::size_t> own_new_item(const Base& base) const {
    const auto found = by_identity_.find(base, fresh_);
    if (!found || is_in_moved(moved_, fresh_[*found].key) || pass_.state.entries.contains(fresh_[*found].key))
      return std::nullopt;
    return found;
  }

  // The first new file, still free, that content may pair with the vanished file and that holds its
  // bytes. A file that cannot be read ends the pass.
  Result<std::optional<std::size_t>, SyncError> file_of_its_content(const Base& base) {
    for (std::size_t i = 0; i < fresh_.size(); ++i) {
      const Candidate& candidate = fresh_[i];
      if (candidate.entry.dir || is_exactly_moved(moved_, candidate.key) || candidate.entry.size != base.size) continue;
      if (!content_.may_tell(candidate.entry, base)) continue;
      auto hash = local_file_sha256(pass_.fs(), pass_.local.disk_path(candidate.entry), hashes_);
      if (!hash) return fail(hash.error());
      if (hash.value() == base.sha) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }

  // Carries out one match on the drive, then in the views and the state's journal; false when it
  // was not carried out (no drive folder holds the new path, or the drive refused).
  Result<bool, SyncError> carry_out(const std::string& from, const Base& base, const Candidate& to, bool same_item) {
    if (auto go_on = pass_.check_stop(); !go_on) return fail(go_on.error());
    const std::string parent = remote_parent_id(pass_.remote, to.key, pass_.pair.root_id);
    if (parent.empty()) return false;
    const std::string new_name(path_file_name(pass_.local.disk_path(to.entry)));
    auto sent = send_move(pass_, base, from, to.key, parent, new_name);
    if (!sent || !sent.value()) return sent;
    ++pass_.outcome.moved;
    const MoveRecord record =
        local_move_record(pass_, from, base, to, same_item, NodePlace{base.id, NodeId(parent), new_name});
    apply_move(pass_.state, record);
    rekey_remote_view(pass_.remote, from, to.key);
    if (base.dir) moved_.push_back(from);
    moved_.push_back(to.key);
    if (auto kept = keep_move(pass_, record); !kept) return fail(kept.error());
    return true;
  }

  PassContext& pass_;
  const GoneEntries& gone_;
  HashCache& hashes_;
  const std::vector<Candidate> fresh_;
  const ItemsByIdentity by_identity_;
  ContentMatch content_;
  // Paths that took part in a move carried out: both paths of a folder's, a file's new one.
  std::vector<std::string> moved_;
};

Result<void, SyncError> carry_out_local_moves(PassContext& pass, const LeftAlone& left_alone, const GoneEntries& gone,
                                              HashCache& hashes) {
  if (gone.empty()) return {};
  LocalMoves moves(pass, left_alone, gone, hashes);
  if (auto done = moves.folders_by_identity(); !done) return done;
  if (auto done = moves.folders_by_names_and_content(); !done) return done;
  return moves.files();
}

// The new local item that is the vanished base item moved: by identity, or where content may
// tell, a folder with the same names directly inside and a file in common, or a file of its
// content. An empty file proves nothing by content. None when it is not found among those free.
std::optional<std::size_t> moved_item(PassContext& pass, const std::string& from, const Base& base,
                                      const std::vector<Candidate>& fresh, const ItemsByIdentity& by_identity,
                                      ContentMatch& content, HashCache& hashes) {
  const auto free = [&](const Candidate& candidate) { return !pass.state.entries.contains(candidate.key); };
  if (const auto found = by_identity.find(base, fresh); found && free(fresh[*found])) return found;
  if (!base.dir && base.size == 0) return std::nullopt;
  const auto signature = base.dir ? names_inside(pass.state.entries, from) : std::set<std::string, std::less<>>{};
  if (base.dir && signature.empty()) return std::nullopt;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const Candidate& candidate = fresh[i];
    if (candidate.entry.dir != base.dir || !free(candidate) || !content.may_tell(candidate.entry, base)) continue;
    const bool matches = base.dir ? names_inside(pass.local, candidate.key) == signature &&
                                        holds_a_file_of(pass, from, candidate.key, hashes)
                                  : has_content_of(pass, candidate.entry, base, hashes);
    if (matches) return i;
  }
  return std::nullopt;
}

// A local move of an item the drive deleted since it was agreed on: the base follows the item to
// its new path, so the drive's deletion reaches it there (unchanged, it goes into the local trash;
// edited, up as a new item), rather than its being pushed back as an item new here, which would
// undo the deletion. Nothing is sent: the node is gone. Folders first, then the files not taken
// along with one.
void follow_items_the_drive_deleted(PassContext& pass, const LeftAlone& left_alone, const GoneEntries& deleted,
                                    HashCache& hashes) {
  if (deleted.empty()) return;
  const std::vector<Candidate> fresh = new_local_items(pass, left_alone);
  if (fresh.empty()) return;
  const ItemsByIdentity by_identity(fresh);
  ContentMatch content(pass, deleted, fresh);
  for (const bool folders : {true, false}) {
    for (const auto& [path, base] : deleted) {
      if (base.dir != folders || !pass.state.entries.contains(path)) continue;
      const auto found = moved_item(pass, path, base, fresh, by_identity, content, hashes);
      if (!found) continue;
      const std::string& to = fresh[*found].key;
      if (!path_is_same_or_under(to, path) && !path_is_same_or_under(path, to)) rekey_entries(pass.state.entries, path, to);
    }
  }
}

// Both kinds of move change the views only when one is carried out (or a base follows one made
// before), so the survey is taken again only then.
Result<std::size_t, SyncError> carry_out_both_kinds(PassContext& pass, const LeftAlone& left_alone) {
  BaseSurvey survey = survey_base(pass, left_alone);
  HashCache hashes;
  auto remote_moved = carry_out_remote_moves(pass, left_alone, survey.elsewhere, hashes);
  if (!remote_moved) return fail(remote_moved.error());
  if (auto go_on = pass.check_stop(); !go_on) return fail(go_on.error());
  if (remote_moved.value()) survey = survey_base(pass, left_alone);
  if (pass.read_only) return survey.gone.size();
  // A folder moved here may leave an item it held elsewhere (moved out of it meanwhile): that
  // item only vanishes at its new place in the base once the folder's move is made, so the
  // matching is taken again, a few times at most.
  for (int round = 0; round < kLocalMoveRounds && !survey.gone.empty(); ++round) {
    const std::uint32_t before_local = pass.outcome.moved;
    if (auto moved = carry_out_local_moves(pass, left_alone, survey.gone, hashes); !moved) return fail(moved.error());
    if (pass.outcome.moved == before_local) break;
    survey = survey_base(pass, left_alone);
  }
  follow_items_the_drive_deleted(pass, left_alone, survey.deleted_on_drive, hashes);
  return survey.gone.size();
}

}  // namespace

bool apply_move(PairState& state, const MoveRecord& move) {
  if (move.from.empty() || move.to.empty() || path_is_same_or_under(move.to, move.from) ||
      path_is_same_or_under(move.from, move.to))
    return false;
  rekey_entries(state.entries, move.from, move.to);
  if (move.target == MoveRecord::Target::Replaced) state.entries.insert_or_assign(move.to, move.base);
  if (move.target == MoveRecord::Target::Dropped) {
    if (auto at = state.entries.find(move.to); at != state.entries.end()) state.entries.erase(at);
  }
  if (move.node) {
    if (auto node = state.tree.find(move.node->id); node != state.tree.end()) {
      node->second.parent_id = move.node->parent_id;
      node->second.name = move.node->name;
    }
  }
  return true;
}

void rekey_remote_view(RemoteView& remote, std::string_view from, std::string_view to) {
  for (auto& [key, entry] : take_subtree_rebased(remote, from, to)) {
    entry.set_valid_names(is_valid_windows_path(key));
    remote.insert_or_assign(std::move(key), entry);
  }
}

Result<std::size_t, SyncError> carry_out_moves(PassContext& pass, const LeftAlone& left_alone) {
  auto gone = carry_out_both_kinds(pass, left_alone);
  // Whatever ended the moves, the ones made are on disk before anything else happens.
  if (pass.services.moves)
    if (Status synced = pass.services.moves->sync(); !synced && gone) return fail(state_not_kept(synced));
  return gone;
}

}  // namespace varnisk::sync
