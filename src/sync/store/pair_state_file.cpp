#include "sync/store/pair_state_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <type_traits>

#include "core/atomic_file.h"
#include "core/unique_fd.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/short_hash.h"
#include "core/text.h"
#include "sync/store/record_reader.h"
#include "sync/store/state_folder.h"

namespace varnisk::sync {
namespace {

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// [offset, digest]
bool read_sent_digest(JsonPull& in, SentDigest& out) {
  if (!in.begin_array()) return false;
  if (!in.next_element()) return in.fail("sent needs a number and a text");
  if (!in.read_u64(out.offset)) return false;
  if (!in.next_element()) return in.fail("sent needs a number and a text");
  if (!read_text_as(in, out.sha256)) return false;
  if (in.next_element()) return in.fail("sent needs a number and a text");
  return in.ok();
}

// The digests of what an upload sent.
bool read_sent_digests(JsonPull& in, std::vector<SentDigest>& out) {
  if (!in.begin_array()) return false;
  while (in.next_element()) {
    SentDigest digest;
    if (!read_sent_digest(in, digest)) return false;
    out.push_back(std::move(digest));
  }
  return in.ok();
}

// "sent" came with this release; a record without it reads with none.
bool read_upload_content(JsonPull& in, UploadContent& out) {
  static const RecordFields kFields{{"size", "mtime", "sha256", "sent"}, 0b111};
  return read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return in.read_u64(out.size);
      case 1: return in.read_i64(out.mtime);
      case 2: return read_text_as(in, out.sha256);
      default: return read_sent_digests(in, out.sent);
    }
  });
}

bool read_blocked(JsonPull& in, BlockedMark& out) {
  if (!in.begin_array()) return false;
  if (!in.next_element()) return in.fail("blocked needs two numbers");
  if (!in.read_u64(out.size)) return false;
  if (!in.next_element()) return in.fail("blocked needs two numbers");
  if (!in.read_i64(out.mtime)) return false;
  if (in.next_element()) return in.fail("blocked needs two numbers");
  return in.ok();
}

// An object of key -> value where a repeated key keeps the last value. The program writes
// its maps in key order, so a key that sorts after the last one goes in at the end without
// a search.
template <typename Map, typename ReadValue>
bool read_map(JsonPull& in, Map& out, ReadValue&& read_value) {
  if (!in.begin_object()) return false;
  std::string_view text;
  while (in.next_key(text)) {
    if constexpr (requires { out.table(); }) {  // a path map: the key is a row of its table
      const auto row = out.table().intern(text);
      typename Map::mapped_type value{};
      if (!read_value(value)) return false;
      out.insert_or_assign_row(row, std::move(value));
    } else {
      typename Map::key_type key(text);
      typename Map::mapped_type value{};
      if (!read_value(value)) return false;
      if (out.empty() || std::prev(out.end())->first < key) out.emplace_hint(out.end(), std::move(key), std::move(value));
      else out.insert_or_assign(std::move(key), std::move(value));
    }
  }
  return in.ok();
}

// The tree: each node under its own id (a key that names another id is not a file this
// program wrote).
bool read_tree(JsonPull& in, RemoteTree& out) {
  if (!in.begin_object()) return false;
  std::string_view key;
  while (in.next_key(key)) {
    const NodeId id(key);
    RNode node{};
    if (!read_rnode(in, node) || node.id != id) return false;
    if (out.empty() || std::prev(out.end())->first < id) out.insert(out.end(), std::move(node));
    else out.insert_or_assign(std::move(node));
  }
  return in.ok();
}

bool read_string_list(JsonPull& in, std::vector<std::string>& out) {
  if (!in.begin_array()) return false;
  while (in.next_element()) {
    std::string item;
    if (!in.read_string(item)) return false;
    out.push_back(std::move(item));
  }
  return in.ok();
}

// `sealed`: the record holds a "digest" (checked by the caller, which has the whole text).
bool read_pair_state(JsonPull& in, PairState& out, bool& sealed) {
  static const RecordFields kFields{{"entries", "tree", "cursor", "uploads", "pending_deletes", "trash_purged",
                                     "blocked", "upload_content", "pair_id", "root_id", "digest",
                                     "pending_local_deletes", "hold_deletions"},
                                    0b111};
  return read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 8: return in.read_string(out.pair_id);
      case 9: return in.read_string(out.root_id);
      case 10: {
        std::string_view digest;
        sealed = true;
        return in.read_text(digest);
      }
      case 0: return read_map(in, out.entries, [&](Base& b) { return read_base(in, b); });
      case 1: return read_tree(in, out.tree);
      case 2: return in.read_string(out.cursor);
      case 3: return read_map(in, out.uploads, [&](std::string& s) { return in.read_string(s); });
      case 4: return read_string_list(in, out.pending_deletes);
      case 5: return in.read_i64(out.trash_purged);
      case 6: return read_map(in, out.blocked, [&](BlockedMark& b) { return read_blocked(in, b); });
      case 11: return read_string_list(in, out.pending_local_deletes);
      case 12: return in.read_bool(out.hold_deletions);
      default: return read_map(in, out.upload_content, [&](UploadContent& u) { return read_upload_content(in, u); });
    }
  });
}

void append_string_list(JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const std::string& item : list) out.text(item);
  out.end_array();
}

// The encoder's output, handed on in pieces of about a mebibyte so a large state is never
// held whole.
class ChunkedOut {
 public:
  explicit ChunkedOut(const std::function<bool(std::string_view)>& sink) : sink_(sink) { text.reserve(kChunk + 65536); }
  std::string text;
  JsonWriter json{text};
  void maybe_flush() {
    if (text.size() >= kChunk) flush();
  }
  bool flush() {
    if (ok_ && !text.empty()) ok_ = sink_(text);
    text.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  const std::function<bool(std::string_view)>& sink_;
  bool ok_ = true;
};

// Hex digits and dashes need no escape, so a compact form (a digest, a UUID) is written
// straight from its bytes.
template <typename Held>
void append_held_text(std::string& out, const Held& text, bool compact) {
  if (!compact) return append_json_string(out, text.str());
  out.push_back('"');
  text.append_to(out);
  out.push_back('"');
}

void append_sha256_text(std::string& out, const Sha256Text& sha) {
  append_held_text(out, sha, sha.is_digest() || sha.empty());
}
void append_node_id(std::string& out, const NodeId& id) { append_held_text(out, id, id.is_uuid()); }

// A JSON string of a node id or of any other text.
template <typename Text>
void append_json_text(std::string& out, const Text& text) {
  if constexpr (std::is_same_v<Text, NodeId>) append_node_id(out, text);
  else append_json_string(out, text);
}

template <typename Text>
void append_optional(JsonWriter& out, const std::optional<Text>& text) {
  if (text) append_json_text(out.value(), *text);
  else out.null();
}

// An object of the map's entries, each value written by `append_value`.
template <typename Map, typename AppendValue>
void append_object(ChunkedOut& out, const Map& map, AppendValue&& append_value) {
  out.json.begin_object();
  std::string path;  // a path map's key, built from its table
  for (const auto& [key, value] : map) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(key)>, PathKey>) {
      path.clear();
      key.append_to(path);
      out.json.text_key(path);
    } else {
      out.json.key_from([&](std::string& text) { append_json_text(text, key); });
    }
    append_value(value);
    out.maybe_flush();
  }
  out.json.end_object();
}

// The digest key and its value end the file: `,"digest":"` 64 hex digits `"}`.
constexpr std::string_view kDigestKey = ",\"digest\":\"";
constexpr std::size_t kSealSize = kDigestKey.size() + 64 + 2;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the seal begins when `size` bytes end with `tail` (read from `tail_at`) and `tail` ends
// with a seal's form (white space aside); the digest it names.
std::optional<std::pair<std::uint64_t, std::string_view>> seal_in_tail(std::string_view tail, std::uint64_t tail_at) {
  std::string_view end = tail;
  while (!end.empty() && is_json_space(end.back())) end.remove_suffix(1);
  if (end.size() < kSealSize || !end.ends_with("\"}")) return std::nullopt;
  const std::string_view seal = end.substr(end.size() - kSealSize);
  if (!seal.starts_with(kDigestKey)) return std::nullopt;
  return std::pair{tail_at + (end.size() - kSealSize), seal.substr(kDigestKey.size(), 64)};
}

// A state file judged before any of it is kept, in reads of a mebibyte whatever its size or
// form, so that a damaged or foreign one costs little: the whole of it must be one JSON object
// of a state's shape (`kStateShape`), and a seal at its end must be the digest of every byte
// before it (a damaged sealed file says so first). The seal when there is one (empty for a file
// of an earlier release, or one whose seal lies behind more white space than is looked at:
// decoding judges those); why not when the file is refused.
Result<std::string> judge_state_file(int fd, std::uint64_t size) {
  constexpr std::size_t kLookedAt = 4096;
  constexpr std::size_t kPiece = 1 << 20;
  const std::uint64_t tail_at = size - std::min<std::uint64_t>(size, kSealSize + kLookedAt);
  std::string tail;
  if (!read_state_file_at(fd, tail_at, static_cast<std::size_t>(size - tail_at), tail))
    return fail(core::system_error_text(errno));
  const auto seal = seal_in_tail(tail, tail_at);
  JsonShapeCheck shape(kStateShape);
  core::Sha256 digest;
  std::string piece;
  for (std::uint64_t at = 0; at < size && (seal || shape.ok());) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPiece));
    if (!read_state_file_at(fd, at, want, piece)) return fail(core::system_error_text(errno));
    if (piece.empty()) return fail(std::string("the file shrank while it was read"));
    if (seal && at < seal->first) {
      const auto body = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), seal->first - at));
      digest.update(std::string_view(piece).substr(0, body));
    }
    if (shape.ok()) shape.take(piece);
    at += piece.size();
  }
  std::string hex = seal ? digest.finish_hex() : std::string();
  if (seal && seal->second != hex) return fail(std::string("digest does not match"));
  if (!shape.finish()) return fail(shape.error());
  return hex;
}

// A read-only view of a whole state file, mapped rather than copied, when it is at most
// `max_bytes` long and `judge_state_file` takes it. A sealed file is read whole at once (one
// fault per page costs more); any other has its pages read as the decoding reaches them.
class MappedFile {
 public:
  MappedFile(const std::filesystem::path& path, std::uint64_t max_bytes) {
    StateFileFd file = open_state_file(path);
    failure_ = std::move(file.failure);
    if (!file.fd) return;
    if (file.size > max_bytes) {
      failure_ = "larger than " + std::to_string(max_bytes) + " bytes";
      return;
    }
    auto judged = judge_state_file(file.fd.get(), file.size);
    if (!judged) {
      failure_ = judged.error();
      return;
    }
    seal_ = std::move(judged.value());
    size_ = static_cast<std::size_t>(file.size);
    readable_ = true;
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (seal_.empty() ? 0 : MAP_POPULATE), file.fd.get(), 0);
    if (at == MAP_FAILED) {
      failure_ = core::system_error_text(errno);
      readable_ = false;
      size_ = 0;
      return;
    }
    (void)::madvise(at, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(at);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool readable() const { return readable_; }
  // Why a file that is there cannot be read; empty when it can, or is missing.
  const std::string& failure() const { return failure_; }
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }
  // The file's seal, checked against its bytes; empty when it was not found at its end.
  const std::string& seal() const { return seal_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool readable_ = false;
  std::string failure_;
  std::string seal_;
};

// The seal when `text` ends (white space aside) with a digest of every byte before it.
std::optional<std::string> matching_seal(std::string_view text) {
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  if (text.size() < kSealSize || !text.ends_with("\"}")) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - kSealSize);
  const std::string_view seal = text.substr(body.size());
  if (!seal.starts_with(kDigestKey)) return std::nullopt;
  core::Sha256 digest;
  digest.update(body);
  std::string hex = digest.finish_hex();
  if (seal.substr(kDigestKey.size(), 64) != hex) return std::nullopt;
  return hex;
}

// Hands on what the record's encoder gives, all but its closing brace, with the digest of
// those bytes before the brace.
class SealingSink {
 public:
  explicit SealingSink(const std::function<bool(std::string_view)>& sink) : sink_(sink) {}
  bool take(std::string_view piece) {
    if (piece.empty()) return true;
    if (held_ && !pass_on(std::string_view(&*held_, 1))) return false;
    held_ = piece.back();
    return pass_on(piece.substr(0, piece.size() - 1));
  }
  bool finish(std::string* digest) {
    if (held_ != '}') return false;
    const std::string hex = digest_.finish_hex();
    if (digest) *digest = hex;
    std::string seal(kDigestKey);
    seal.append(hex);
    seal.append("\"}");
    return sink_(seal);
  }

 private:
  bool pass_on(std::string_view bytes) {
    if (bytes.empty()) return true;
    digest_.update(bytes);
    return sink_(bytes);
  }
  const std::function<bool(std::string_view)>& sink_;
  core::Sha256 digest_;
  std::optional<char> held_;
};

// The file's seal when the file at `path` holds exactly the file form of `state`; read piece
// by piece as the encoder goes, so a different file costs no more than its first differing piece.
std::optional<std::string> file_holds(const std::filesystem::path& path, const PairState& state) {
  const StateFileFd file = open_state_file(path);
  if (!file.fd) return std::nullopt;
  std::uint64_t at = 0;
  std::string read;
  std::string digest;
  const bool same = encode_pair_state_file(
      state,
      [&](std::string_view piece) {
        if (file.size - at < piece.size()) return false;
        read.resize(piece.size());
        const ssize_t n = ::pread(file.fd.get(), read.data(), read.size(), static_cast<off_t>(at));
        if (n != static_cast<ssize_t>(piece.size()) || read != piece) return false;
        at += piece.size();
        return true;
      },
      &digest);
  if (!same || at != file.size) return std::nullopt;
  return digest;
}

// Decodes either form; `seal` is the digest of a sealed one: given when it was checked already
// against the text's bytes, else found.
Result<PairState> decode_pair_state(std::string_view text, std::string& seal) {
  JsonPull in(text);
  PairState state;
  bool sealed = false;
  if (!read_pair_state(in, state, sealed) || !in.finish()) return fail(in.error());
  if (!sealed && !seal.empty()) return fail("digest does not match");
  if (sealed && seal.empty()) {
    auto matching = matching_seal(text);
    if (!matching) return fail("digest does not match");
    seal = std::move(*matching);
  }
  if (!sealed && (!state.pair_id.empty() || !state.root_id.empty())) return fail("missing field `digest`");
  return state;
}

// Why a record read from a file is not the pair's; empty when it is. A file that names no
// owner comes from an earlier release: it is taken unless its tree lacks the pair's drive
// folder (every tree the program keeps holds it).
std::string foreign_reason(const PairState& state, const PairStateOwner& owner) {
  const bool named = !state.pair_id.empty() || !state.root_id.empty();
  if (named && !owner.pair_id.empty() && state.pair_id != owner.pair_id) return "another pair's state";
  if (named && !owner.root_id.empty() && state.root_id != owner.root_id) return "another drive folder's state";
  if (!named && !owner.root_id.empty() && !state.tree.empty() && !state.tree.contains(NodeId(owner.root_id)))
    return "another drive folder's state";
  return {};
}

PairState fresh_state_of(const PairStateOwner& owner) {
  PairState state;
  state.pair_id = owner.pair_id;
  state.root_id = owner.root_id;
  return state;
}

}  // namespace

// "inode" and "birth" came with this release, written only where the item's identity is known:
// a record without them reads with none, and the content check tells its moves. "recheck" is
// written only when set.
bool read_base(JsonPull& in, Base& out) {
  static const RecordFields kFields{{"id", "dir", "sha", "size", "mtime", "inode", "birth", "recheck"}, 0b00011};
  ItemIdentity identity;
  bool dir = false;
  bool recheck = false;
  const bool read = read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text_as(in, out.id);
      case 1: return in.read_bool(dir);
      case 2: return read_text_as(in, out.sha);
      case 3: return in.read_u64(out.size);
      case 4: return in.read_i64(out.mtime);
      case 5:
        if (!in.read_u64(identity.inode)) return false;
        return identity.inode < ItemIdentity::kInodeLimit || in.fail("inode out of range");
      case 6: return in.read_u64(identity.birth);
      default: return in.read_bool(recheck);
    }
  });
  out.dir = dir;
  out.recheck = recheck;
  out.set_identity(identity);
  return read;
}

void append_base(JsonWriter& out, const Base& base) {
  out.begin_object();
  append_node_id(out.key("id").value(), base.id);
  out.key("dir").boolean(base.dir);
  append_sha256_text(out.key("sha").value(), base.sha);
  out.key("size").u64(base.size).key("mtime").i64(base.mtime);
  if (const ItemIdentity identity = base.identity(); identity.known())
    out.key("inode").u64(identity.inode).key("birth").u64(identity.birth);
  if (base.recheck) out.key("recheck").boolean(true);
  out.end_object();
}

bool read_rnode(JsonPull& in, RNode& out) {
  static const RecordFields kFields{{"id", "parent_id", "kind", "name", "size", "sha256", "trashed_at", "role"},
                                    0b1101};
  return read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text_as(in, out.id);
      case 1: return read_optional_string(in, out.parent_id);
      case 2: return read_text_then(in, [&](std::string_view kind) { out.set_kind(kind); });
      case 3: return read_text_as(in, out.name);
      case 4: return in.read_i64(out.size);
      case 5: return read_text_as(in, out.sha256);
      case 6: return read_optional_text_then(in, [&](std::optional<std::string_view> at) { out.set_trashed_at(at); });
      default: return read_text_then(in, [&](std::string_view role) { out.set_role(role); });
    }
  });
}

void append_rnode(JsonWriter& out, const RNode& node) {
  out.begin_object();
  append_node_id(out.key("id").value(), node.id);
  append_optional(out.key("parent_id"), node.parent_id);
  out.key("kind").text(node.kind()).key("name").text(node.name);
  out.key("size").i64(node.size);
  append_sha256_text(out.key("sha256").value(), node.sha256);
  append_optional(out.key("trashed_at"), node.trashed_at());
  out.key("role").text(node.role()).end_object();
}

std::filesystem::path pair_state_file_path(const std::filesystem::path& folder, std::string_view pair_id) {
  if (is_plain_file_name(pair_id)) return folder / (std::string(pair_id) + ".json");
  return folder / ("pair-" + core::short_sha256_hex(pair_id) + ".json");
}

bool encode_pair_state(const PairState& state, const std::function<bool(std::string_view)>& sink) {
  ChunkedOut c(sink);
  JsonWriter& out = c.json;
  out.begin_object().key("entries");
  append_object(c, state.entries, [&](const Base& base) { append_base(out, base); });
  out.key("tree");
  append_object(c, state.tree, [&](const RNode& node) { append_rnode(out, node); });
  out.key("cursor").text(state.cursor).key("uploads");
  append_object(c, state.uploads, [&](const std::string& location) { out.text(location); });
  append_string_list(out.key("pending_deletes"), state.pending_deletes);
  // Written only when some are held, so a file without them reads as it always did.
  if (!state.pending_local_deletes.empty()) append_string_list(out.key("pending_local_deletes"), state.pending_local_deletes);
  if (state.hold_deletions) out.key("hold_deletions").boolean(true);
  out.key("trash_purged").i64(state.trash_purged).key("blocked");
  append_object(c, state.blocked,
                [&](const BlockedMark& mark) { out.begin_array().u64(mark.size).i64(mark.mtime).end_array(); });
  out.key("upload_content");
  append_object(c, state.upload_content, [&](const UploadContent& content) {
    out.begin_object().key("size").u64(content.size).key("mtime").i64(content.mtime);
    append_sha256_text(out.key("sha256").value(), content.sha256);
    if (!content.sent.empty()) {
      out.key("sent").begin_array();
      for (const SentDigest& sent : content.sent) {
        out.begin_array().u64(sent.offset);
        append_sha256_text(out.value(), sent.sha256);
        out.end_array();
      }
      out.end_array();
    }
    out.end_object();
  });
  if (!state.pair_id.empty() || !state.root_id.empty())
    out.key("pair_id").text(state.pair_id).key("root_id").text(state.root_id);
  out.end_object();
  return c.flush();
}

std::string encode_pair_state(const PairState& state) {
  std::string text;
  encode_pair_state(state, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

bool encode_pair_state_file(const PairState& state, const std::function<bool(std::string_view)>& sink,
                            std::string* digest) {
  SealingSink sealing(sink);
  return encode_pair_state(state, [&](std::string_view piece) { return sealing.take(piece); }) &&
         sealing.finish(digest);
}

Result<PairState> decode_pair_state(std::string_view text) {
  std::string seal;
  return decode_pair_state(text, seal);
}

LoadedPairState load_pair_state(const std::filesystem::path& path, const PairStateOwner& owner) {
  LoadedPairState loaded{fresh_state_of(owner), {}, {}, {}};
  std::string reason;
  {
    const MappedFile file(path, owner.max_bytes);
    std::string seal = file.seal();
    if (!file.readable()) {
      reason = file.failure();
    } else if (auto state = decode_pair_state(file.bytes(), seal); !state) {
      reason = state.error();
    } else if (reason = foreign_reason(*state, owner); reason.empty()) {
      loaded.state = std::move(state.value());
      if (!owner.pair_id.empty()) loaded.state.pair_id = owner.pair_id;
      if (!owner.root_id.empty()) loaded.state.root_id = owner.root_id;
      loaded.digest = std::move(seal);
    }
  }
  if (reason.empty()) {
    if (!loaded.digest.empty()) {
      const JournalOwner owner_of{loaded.state.pair_id, loaded.state.root_id, loaded.digest};
      loaded.moves = read_move_journal(move_journal_path(path), owner_of).moves;
    } else {
      // A file of an earlier release has no seal that would show a damaged byte: its base is
      // taken, but the drive's own listing replaces its picture of the drive.
      loaded.state.tree.clear();
      loaded.state.cursor.clear();
    }
    return loaded;
  }
  loaded.refused = "durum dosyası reddedildi: " + reason;
  core::log_warn("varnisk::sync", loaded.refused);
  return loaded;
}

PairState load_pair_state(const std::filesystem::path& path) { return load_pair_state(path, PairStateOwner{}).state; }

Result<std::string> save_pair_state(const std::filesystem::path& path, const PairState& state,
                                    const StateWriteCheck& check) {
  // A pass that changed nothing leaves the file alone: no rewrite of megabytes, no sync.
  std::optional<std::string> seal = file_holds(path, state);
  if (!seal) {
    seal.emplace();
    Status stored = core::write_file_atomic_from(
        path,
        [&](const core::ChunkWriter& write) {
          Status written = check ? check("state") : Status{};
          if (!written) return written;
          encode_pair_state_file(
              state,
              [&](std::string_view piece) {
                written = write(piece);
                return written.ok();
              },
              &*seal);
          return written;
        },
        false);
    if (!stored) {
      core::log_warn("varnisk::sync", "durum kaydedilemedi: " + stored.error());
      return fail(stored.error());
    }
  }
  // The file holds every move now; a journal left (of this file or an earlier one) is stale.
  (void)::unlink(move_journal_path(path).c_str());
  return std::move(*seal);
}

Status MoveKeeper::save_whole(const PairState& state) {
  journal_.reset();
  auto saved = save_pair_state(state_file_, state, check_);
  if (!saved) {
    sealed_.clear();
    return fail(saved.error());
  }
  sealed_ = std::move(saved.value());
  return {};
}

Status MoveKeeper::keep(const PairState& state, const MoveRecord& move) {
  const std::string record = encode_move_record(move);
  const std::uint64_t line = MoveJournalWriter::line_size(record);
  const std::uint64_t written = journal_ ? journal_->size() : 0;
  if (sealed_.empty() || line > kMaxMoveLineBytes || written + line > kMaxMoveJournalBytes) return save_whole(state);
  Status kept = check_ ? check_("journal") : Status{};
  if (kept && !journal_) {
    auto started = MoveJournalWriter::start(move_journal_path(state_file_), {state.pair_id, state.root_id, sealed_});
    if (started) journal_.emplace(std::move(started.value()));
    else kept = fail(started.error());
  }
  if (kept) kept = journal_->append(record);
  return kept ? kept : failed(std::move(kept));
}

Status MoveKeeper::sync() {
  if (!journal_) return {};
  Status synced = journal_->sync();
  return synced ? synced : failed(std::move(synced));
}

// What is on disk is the file and the journal's lines before the one that failed: the next pass
// starts from there.
Status MoveKeeper::failed(Status failure) {
  journal_.reset();
  sealed_.clear();
  core::log_warn("varnisk::sync", "durum kaydedilemedi: " + failure.error());
  return failure;
}

}  // namespace varnisk::sync
