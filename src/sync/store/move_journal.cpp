/*
 * Writes a journal of moves as digest-stamped lines and reads it back. Writing begins with a new
 * file and a header line naming the owner; each record then goes through one line writer that
 * extends the digest chain, and a separate sync forces the lines to disk. Reading loads the file
 * whole, recomputes the same chain from an empty start, matches the header to the owner, then
 * decodes records until the text ends or a line fails. The encoder and the decoder must agree on
 * field names and on what an absent field means.
 */
#include "sync/store/move_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "sync/store/json_pull.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/record_reader.h"
#include "sync/store/state_folder.h"

namespace varnisk::sync {
namespace {

constexpr std::size_t kDigestSize = 64;
// "{digest} {json}\n"
constexpr std::size_t kLineOverhead = kDigestSize + 2;

// The digest of a line: of the previous line's digest and the line's JSON, so that a line
// belongs to its place in its journal, and every line to the state named in the first.
std::string chained_digest(std::string_view previous, std::string_view json) {
  // For the first line `previous` is empty, so its digest covers the header's JSON alone; through
  // the chain, each later digest then depends on the pair, folder and state named there.
  core::Sha256 sha;
  sha.update(previous);
  sha.update(json);
  return sha.finish_hex();
}

std::string header_json(const JournalOwner& owner) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("pair_id")
      .text(owner.pair_id)
      .key("root_id")
      .text(owner.root_id)
      .key("state")
      .text(owner.state_digest)
      .end_object();
  return out;
}

bool read_header(std::string_view json, JournalOwner& out) {
  JsonPull in(json);
  // The position of a name in this list is the index the switch below receives, so the two must
  // change together.
  static const RecordFields kFields{{"pair_id", "root_id", "state"}, 0b111};
  return read_record(in, kFields,
                     [&](std::size_t i) {
                       switch (i) {
                         case 0: return in.read_string(out.pair_id);
                         case 1: return in.read_string(out.root_id);
                         default: return in.read_string(out.state_digest);
                       }
                     }) &&
         in.finish();
}

bool read_node_place(JsonPull& in, NodePlace& out) {
  static const RecordFields kFields{{"id", "parent_id", "name"}, 0b111};
  return read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text_as(in, out.id);
      case 1: return read_text_as(in, out.parent_id);
      default: return in.read_string(out.name);
    }
  });
}

bool read_move(std::string_view json, MoveRecord& out) {
  JsonPull in(json);
  // The mask covers `from` and `to`, the two fields the encoder writes in every record; `base` and
  // `node` may be absent.
  static const RecordFields kFields{{"from", "to", "base", "node"}, 0b11};
  return read_record(in, kFields,
                     [&](std::size_t i) {
                       switch (i) {
                         case 0: return in.read_string(out.from);
                         case 1: return in.read_string(out.to);
                         case 2:
                           // Three cases share this field: no `base` leaves the default Moved,
                           // `"base":null` means Dropped, an object means Replaced. The null test
                           // comes first because it consumes nothing when the value is something
                           // else, leaving the object whole for `read_base`.
                           if (in.take_null()) {
                             out.target = MoveRecord::Target::Dropped;
                             return true;
                           }
                           out.target = MoveRecord::Target::Replaced;
                           return read_base(in, out.base);
                         default: return read_node_place(in, out.node.emplace());
                       }
                     }) &&
         in.finish();
}

JournalMoves refused(JournalMoves out, std::string reason) {
  out.refused = "taşıma günlüğü reddedildi: " + reason;
  core::log_warn("varnisk::sync", out.refused);
  return out;
}

}  // namespace

std::filesystem::path move_journal_path(const std::filesystem::path& state_file) {
  std::filesystem::path path = state_file;
  path += ".moves";
  return path;
}

std::string encode_move_record(const MoveRecord& move) {
  std::string text;
  JsonWriter out(text);
  out.begin_object().key("from").text(move.from).key("to").text(move.to);
  if (move.target == MoveRecord::Target::Replaced) append_base(out.key("base"), move.base);
  else if (move.target == MoveRecord::Target::Dropped) out.key("base").null();
  if (move.node) {
    out.key("node").begin_object().key("id").text(move.node->id.str()).key("parent_id").text(move.node->parent_id.str());
    out.key("name").text(move.node->name).end_object();
  }
  out.end_object();
  return text;
}

JournalMoves read_move_journal(const std::filesystem::path& path, const JournalOwner& owner) {
  JournalMoves out;
  const StateFileFd file = open_state_file(path);
  // No descriptor and no failure text yields an empty result, without a refusal.
  if (!file.fd) return file.failure.empty() ? out : refused(std::move(out), file.failure);
  // One line of the largest size is allowed past the journal's limit: 8 MiB + 256 KiB, or
  // 8,650,752 bytes. Checked before the read, it bounds the memory taken.
  if (file.size > kMaxMoveJournalBytes + kMaxMoveLineBytes)
    return refused(std::move(out), "larger than " + std::to_string(kMaxMoveJournalBytes + kMaxMoveLineBytes) + " bytes");
  std::string text;
  if (!read_state_file_at(file.fd.get(), 0, static_cast<std::size_t>(file.size), text))
    return refused(std::move(out), core::system_error_text(errno));
  std::string chain;
  std::size_t at = 0;
  for (std::size_t line_number = 1;; ++line_number) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return out;  // the end, or a last line a kill cut short
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    // The newline is already cut off, so 65 bytes are digest and space; only a line of 66 or more
    // has JSON, and the test keeps `substr` from starting past the end of a short one.
    const std::string_view json = line.size() > kLineOverhead - 1 ? line.substr(kDigestSize + 1) : std::string_view();
    // The size tests come first so that the index at 64 is in range. `<` rather than `<=` makes
    // room for the newline left out of `line`, matching the limit in `append`.
    const bool whole = line.size() >= kLineOverhead && line.size() < kMaxMoveLineBytes && line[kDigestSize] == ' ' &&
                       line.substr(0, kDigestSize) == chained_digest(chain, json);
    const std::string damaged = "line " + std::to_string(line_number) + " is damaged";
    if (!whole) return refused(std::move(out), damaged);
    chain = line.substr(0, kDigestSize);
    if (line_number == 1) {
      JournalOwner named;
      if (!read_header(json, named)) return refused(std::move(out), damaged);
      if (named.pair_id != owner.pair_id || named.root_id != owner.root_id)
        return refused(std::move(out), "another pair's journal");
      // A journal of an earlier state: a whole save came after it and it is stale.
      if (named.state_digest != owner.state_digest) return out;
      continue;
    }
    MoveRecord move;
    if (!read_move(json, move)) return refused(std::move(out), damaged);
    out.moves.push_back(std::move(move));
  }
}

Result<MoveJournalWriter> MoveJournalWriter::start(const std::filesystem::path& path, const JournalOwner& owner) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(core::system_error_text(errno));
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(core::system_error_text(errno));
  MoveJournalWriter writer(std::move(fd), path.parent_path());
  if (Status written = writer.write_line(header_json(owner)); !written) return fail(written.error());
  return writer;
}

Status MoveJournalWriter::append(std::string_view record) {
  // The size counts digest, space and newline, so the longest record is 262,144 - 66 = 262,078
  // bytes. A refusal here writes nothing and leaves the chain intact, so later records can still
  // be appended.
  if (line_size(record) > kMaxMoveLineBytes) return fail(std::string("journal line too long"));
  return write_line(record);
}

std::uint64_t MoveJournalWriter::line_size(std::string_view record) { return record.size() + kLineOverhead; }

Status MoveJournalWriter::write_line(std::string_view json) {
  // A line cut short by a failure would end the journal there: nothing is written after it.
  if (broken_) return fail(std::string("journal cut short"));
  std::string digest = chained_digest(chain_, json);
  std::string line = digest;
  line.push_back(' ');
  line.append(json);
  line.push_back('\n');
  // Set before the write and cleared only once the whole line is out, so a failed write leaves the
  // writer stopped. The chain and size also advance only on success.
  broken_ = true;
  if (auto written = core::write_fully(fd_.get(), line); !written) return fail(core::system_error_text(written.error()));
  broken_ = false;
  unsynced_ = true;
  chain_ = std::move(digest);
  size_ += line.size();
  return {};
}

Status MoveJournalWriter::sync() {
  if (broken_) return fail(std::string("journal cut short"));
  if (!unsynced_) return {};
  if (::fdatasync(fd_.get()) != 0) return fail(core::system_error_text(errno));
  if (!folder_synced_) {  // the new file's name in its folder, once
    if (Status synced = core::force_folder_to_disk(folder_); !synced) return synced;
    folder_synced_ = true;
  }
  // Cleared last: if either step above fails, the next call tries again rather than reporting
  // success.
  unsynced_ = false;
  return {};
}

}  // namespace varnisk::sync
