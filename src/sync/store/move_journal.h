#pragma once
// The journal of moves beside a pair's state file ("{state file}.moves"). Each move a pass
// carries out is appended at once, and the lines are forced to disk before the pass goes on past
// its moves, so a kill cannot leave the base at the old paths while both sides hold the new ones,
// and a move costs one small write instead of the whole state. The journal follows one sealed
// state: its first line names the pair, its drive folder and the digest of that state file, and
// every line starts with a digest chained to the line before, so a damaged, cut or foreign line is
// never taken. When the state loads, the moves are read back and folded in; the next whole save
// empties the journal.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// A drive node's place after a move.
struct NodePlace {
  NodeId id;
  NodeId parent_id;
  std::string name;
  bool operator==(const NodePlace&) const = default;
};

// One carried-out move as the state keeps it: the base entries at or under `from` move under
// `to`; the entry at `to` then stays as moved, is replaced by `base`, or is dropped; and the
// drive node, when given, takes its new place in the tree.
struct MoveRecord {
  enum class Target : std::uint8_t { Moved, Replaced, Dropped };
  MoveRecord() = default;
  MoveRecord(std::string from_, std::string to_, Target target_ = Target::Moved, Base base_ = {},
             std::optional<NodePlace> node_ = std::nullopt)
      : from(std::move(from_)), to(std::move(to_)), target(target_), base(std::move(base_)), node(std::move(node_)) {}
  std::string from;
  std::string to;
  Target target = Target::Moved;
  Base base;  // Replaced: the entry at `to`
  std::optional<NodePlace> node;
  bool operator==(const MoveRecord&) const = default;
};

// A journal that grows past this is not written further: the whole state is saved instead,
// which empties it. A line is at most `kMaxMoveLineBytes` (two paths at the scan's limits take
// a few dozen KiB); a longer one is never written and never read.
inline constexpr std::uint64_t kMaxMoveJournalBytes = 8u << 20;
inline constexpr std::uint64_t kMaxMoveLineBytes = 256u << 10;

// Whose journal: the pair, its drive folder and the digest of the sealed state file it follows.
struct JournalOwner {
  std::string pair_id;
  std::string root_id;
  std::string state_digest;
};

std::filesystem::path move_journal_path(const std::filesystem::path& state_file);

struct JournalMoves {
  std::vector<MoveRecord> moves;
  // Why the journal, or its lines from some line on, was not taken ("taşıma günlüğü reddedildi:
  // {reason}", logged as a warning); empty when it was taken whole, missing, or followed an
  // earlier state (which a later whole save left behind), or when only a last line cut short
  // by a kill was left out.
  std::string refused;
};

// The moves of the journal at `path` that follow the owner's state, in the order they were
// made, up to the first line that is not whole and sound. Opened without following a link or
// waiting on a FIFO, only as a regular file, and read only up to its limit.
JournalMoves read_move_journal(const std::filesystem::path& path, const JournalOwner& owner);

// A journal being written: made afresh, its lines appended at once (a killed process loses
// none) and forced to disk together (`sync`), as a database's log is at its group commit.
class MoveJournalWriter {
 public:
  // Whatever held the journal's name goes first (a link itself, never its target); the new
  // file is created exclusively, never through a link, and its first line written.
  static Result<MoveJournalWriter> start(const std::filesystem::path& path, const JournalOwner& owner);
  // Appends the line of a move (`encode_move_record`). After a failure nothing more is
  // written: the journal ends at the line cut short.
  Status append(std::string_view record);
  // Forces the lines written so far to disk (the first time with the file's folder entry).
  Status sync();
  // The bytes a record's line takes, and those written so far.
  static std::uint64_t line_size(std::string_view record);
  std::uint64_t size() const { return size_; }

 private:
  MoveJournalWriter(core::UniqueFd fd, std::filesystem::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  Status write_line(std::string_view json);
  core::UniqueFd fd_;
  std::filesystem::path folder_;
  std::string chain_;             // the digest of the last line written
  std::uint64_t size_ = 0;
  bool broken_ = false;
  bool unsynced_ = false;
  bool folder_synced_ = false;
};

// A move's record as its journal line holds it (after the line's digest).
std::string encode_move_record(const MoveRecord& move);

}  // namespace varnisk::sync
