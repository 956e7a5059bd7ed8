#pragma once
// The pair-state file "{pair id}.json" in the data folder's "sync" folder: compact JSON
// with the keys in a fixed order, read strictly (any fault makes the whole file count as
// unreadable, and the pass then starts from a fresh record).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "core/result.h"
#include "sync/store/json_pull.h"
#include "sync/store/move_journal.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// `folder` joined with "{id}.json". An id that is not one plain file name (empty, ".",
// "..", or holding "/" or NUL) is named by its hash instead, so no setting can make the
// file land outside the folder.
std::filesystem::path pair_state_file_path(const std::filesystem::path& folder, std::string_view pair_id);

// The largest state file a pair can need. The biggest drive folder a pass accepts lists
// 400,000 nodes (the snapshot's limit) against at most 200,000 local items (the scan's). A node
// at the program's limits (two 64-byte ids and its own as key, a 255-byte name, a digest, a trash
// time) encodes to under 1 KiB; the records of one path (base, upload, refusal) with the path
// itself to under 2 KiB: 819,200,000 bytes. A larger file is refused unread.
inline constexpr std::uint64_t kStateNodesCovered = 400000;
inline constexpr std::uint64_t kStatePathsCovered = 200000;
inline constexpr std::uint64_t kMaxPairStateBytes = kStateNodesCovered * 1024 + kStatePathsCovered * 2048;

// The longest path a pair can hold: the drive's view reaches 65 levels below the pair's folder,
// each name at most 255 bytes (a local path is shorter: the system's limit is 4,096 bytes). It is
// the longest text the program writes into a state file: the drive's listings keep out every
// node whose texts would be longer (and a name longer than a local name can be).
inline constexpr std::size_t kMaxStatePathBytes = 65 * 256;
// The most names a state file's paths may hold in all (each is a row of the record's path table,
// about 20 bytes beside its text): as many as a file at the size limit holds in names of 255
// bytes. A pass's own record names far fewer (a folder's name once, however many paths are below
// it); a file of more is no file the program wrote, and refusing it bounds what its short names
// would cost beside its size.
inline constexpr std::size_t kMaxStatePathNames = kMaxPairStateBytes / 256;
// What a state file may hold, checked as it is read: no text longer than such a path once
// decoded, nor, as written, than such a path with each of its bytes escaped at the most (six
// bytes), no number or run of white space longer than that either; no object or array with more
// members than twice every node and local item a pass accepts (a pass that uploads a folder adds
// its items to the drive's). Anything else is no file the program wrote.
inline constexpr JsonShapeLimits kStateShape{6 * kMaxStatePathBytes, 2 * (kStateNodesCovered + kStatePathsCovered),
                                             kMaxStatePathBytes};

// The record as JSON. The owner's ids (`pair_id`, `root_id`) come last, and only when known,
// after "record", the record's digest (`pair_state_record_digest`).
std::string encode_pair_state(const PairState& state);
// The same, handed to `sink` in pieces; false when the sink refused one.
bool encode_pair_state(const PairState& state, const std::function<bool(std::string_view)>& sink);
// The file's form: the record with a last key "digest", the BLAKE2b-512 of every byte before
// `,"digest"` (128 hex digits; a file of the release before holds SHA-256's 64), so that a changed
// byte anywhere makes the file count as damaged. `digest`, when given, receives that digest.
bool encode_pair_state_file(const PairState& state, const std::function<bool(std::string_view)>& sink,
                            std::string* digest = nullptr);
// Either form. A "digest" must match and must end the text; a record naming its owner must
// carry one (the program writes both or, before this release, neither).
Result<PairState> decode_pair_state(std::string_view text);

// What a pair takes from its file: its own state (an empty id takes any) of at most `max_bytes`.
struct PairStateOwner {
  std::string pair_id;
  std::string root_id;
  std::uint64_t max_bytes = kMaxPairStateBytes;
};

struct LoadedPairState {
  PairState state;
  // Why the file was not used ("durum dosyası reddedildi: {reason}"); empty when it was, or
  // when there was none.
  std::string refused;
  // The file's seal when the state is a sealed file's; empty otherwise.
  std::string digest;
  // With a seal, the record digest of the state as the file holds it (as its save wrote it).
  std::string record;
  // The moves its journal holds after it, to be folded into `state` in order.
  std::vector<MoveRecord> moves;
};

// The pair's record from its file, with the owner's ids set for the next save. A file of an
// earlier release (not sealed) gives its base without its picture of the drive and change-feed
// position, so the pass lists the drive whole. A missing file gives a fresh record silently;
// any other file that cannot be used (a link, not a regular file, over the size limit, not of a
// state's shape, unreadable, damaged, another pair's or drive folder's) gives a fresh record
// and the reason, logged as a warning. The open never follows a link and never waits (a FIFO),
// nothing is read past the limit. The file is decoded within `kStateShape` in pieces of a
// mebibyte, so it is never held whole; a settled file's tree on a thread of its own from where the
// entries end, and its seal's digest on another (one that changes meanwhile is refused). A damaged
// file's record is dropped before any of it is used.
LoadedPairState load_pair_state(const std::filesystem::path& path, const PairStateOwner& owner);
// The record in the file whoever owns it, or a fresh one.
PairState load_pair_state(const std::filesystem::path& path);
// Asked before each write of a pair's state folder, with what is written ("state": the whole
// file, its temporary file just made; "journal": a move's line, or the journal's start); a
// failure it answers is that write's. Tests cut or fail the writes with it.
using StateWriteCheck = std::function<Status(std::string_view write)>;

// A digest of the record's values (not of its JSON): equal only for equal records.
std::string pair_state_record_digest(const PairState& state);

// Stores the record atomically without a ".bak" copy, unless the file already holds exactly
// that record, and empties the journal of moves beside it; answers the file's seal. With
// `file_seal`, the seal the file has (it was loaded or saved as it is), that is told by digests:
// the record's against `loaded_record` (the record digest of the state that file holds, as
// `load_pair_state` gives it) without encoding anything, else the encoding's against the seal;
// without it, by the file's bytes. A failure is logged ("durum kaydedilemedi: {}") and returned.
Result<std::string> save_pair_state(const std::filesystem::path& path, const PairState& state,
                                    const StateWriteCheck& check = {}, std::string_view file_seal = {},
                                    std::string_view loaded_record = {});

// Where a pass keeps each move it carries out, as it makes it: both sides hold the move at
// once, and the state must not lag behind them.
class MoveKeeping {
 public:
  virtual ~MoveKeeping() = default;
  // `state` with the move already made in it; written at once, on disk after `sync`. A failure
  // is returned; the pass must not go on.
  virtual Status keep(const PairState& state, const MoveRecord& move) = 0;
  // Forces the moves kept so far to disk; the same on failure.
  virtual Status sync() = 0;
};

// Keeps each move of a pass: its record appended to the journal that follows the state file, or,
// where no journal can follow the file, the whole state saved (which a new journal then follows).
// No journal follows a file that is not the state the pass began with (not sealed, or moves were
// folded in when it loaded), nor one whose journal is full. A failure is also logged ("durum
// kaydedilemedi: {}").
class MoveKeeper final : public MoveKeeping {
 public:
  // `sealed`: the seal of the state file when the pass's state was loaded from it as it is.
  MoveKeeper(std::filesystem::path state_file, std::string sealed, StateWriteCheck check)
      : state_file_(std::move(state_file)), sealed_(std::move(sealed)), check_(std::move(check)) {}
  Status keep(const PairState& state, const MoveRecord& move) override;
  Status sync() override;
  // The seal of the state file as it is now; empty when unknown (after a failure).
  const std::string& sealed() const { return sealed_; }

 private:
  Status failed(Status failure);
  Status save_whole(const PairState& state);
  std::filesystem::path state_file_;
  std::string sealed_;
  StateWriteCheck check_;
  std::optional<MoveJournalWriter> journal_;
};

// The wire form of one node, shared with the drive listings: a JSON object, or an array of
// the fields in declaration order. Errors name the field ("missing field `id`").
bool read_rnode(JsonPull& in, RNode& out);
void append_rnode(JsonWriter& out, const RNode& node);
// The file's form of a base entry (also the journal's).
bool read_base(JsonPull& in, Base& out);
void append_base(JsonWriter& out, const Base& base);

}  // namespace varnisk::sync
