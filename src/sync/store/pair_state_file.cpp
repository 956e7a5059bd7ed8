#include "sync/store/pair_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include "core/atomic_file.h"
#include "core/blake2b.h"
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

// The run a path map's entries go in by while they come in order (`ArenaMap::run`); none for
// another map.
template <typename Map>
auto run_of(Map& map) {
  if constexpr (requires { map.run(); }) return map.run();
  else return 0;
}

// An object of key -> value where a repeated key keeps the last value. The program writes
// its maps in key order, so a key that sorts after the last one goes in at the end without
// a search (into an empty path map, as a run linked at its end).
template <typename Map, typename ReadValue>
bool read_map(JsonPull& in, Map& out, ReadValue&& read_value) {
  if (!in.begin_object()) return false;
  std::string_view text;
  std::optional<PathRunInterner> paths;  // a path map's: its keys come sorted
  if constexpr (requires { out.table(); }) paths.emplace(out.table());
  [[maybe_unused]] const auto run = run_of(out);
  while (in.next_key(text)) {
    if constexpr (requires { out.table(); }) {  // a path map: the key is a row of its table
      const auto row = paths->intern(text);
      if (out.table().size() > kMaxStatePathNames)
        return in.fail("more than " + std::to_string(kMaxStatePathNames) + " names in its paths");
      typename Map::mapped_type value{};
      if (!read_value(value)) return false;
      if (!out.append_row_in_run(row, value)) out.insert_or_assign_row(row, std::move(value));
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
  const auto run = out.run();
  while (in.next_key(key)) {
    const NodeId id(key);
    RNode node{};
    if (!read_rnode(in, node)) return false;
    if (node.id != id) return in.fail("a node whose id is not its key");
    if (out.append_in_run(node)) continue;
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

// What a state file says of itself beside the record: its "digest" when it holds one (checked by
// the caller, which has its bytes), and its "record", the record digest of what it holds.
struct FileMarks {
  std::optional<std::string> digest;
  std::string record;
};

class TreeReadAhead;
bool read_tree_here(JsonPull& in, RemoteTree& out, TreeReadAhead* ahead);

bool read_pair_state(JsonPull& in, PairState& out, FileMarks& marks, TreeReadAhead* ahead) {
  static const RecordFields kFields{{"entries", "tree", "cursor", "uploads", "pending_deletes", "trash_purged",
                                     "blocked", "upload_content", "pair_id", "root_id", "digest",
                                     "pending_local_deletes", "hold_deletions", "record"},
                                    0b111};
  return read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 13: return in.read_string(marks.record);
      case 8: return in.read_string(out.pair_id);
      case 9: return in.read_string(out.root_id);
      case 10: {
        std::string_view text;
        if (!in.read_text(text)) return false;
        marks.digest.emplace(text);
        return true;
      }
      case 0: return read_map(in, out.entries, [&](Base& b) { return read_base(in, b); });
      case 1: return read_tree_here(in, out.tree, ahead);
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

// The digest key and its value end the file: `,"digest":"` hex digits `"}`. The program seals
// with BLAKE2b-512, 128 digits; a file of an earlier release carries SHA-256, 64 digits, and is
// read as such (its next save seals it anew). Where the CPU has no SHA instructions, SHA-256 of a
// large file took longer than decoding it, though hashed beside it.
constexpr std::string_view kDigestKey = ",\"digest\":\"";
constexpr std::size_t kSealDigits = 128;
constexpr std::size_t kEarlierSealDigits = 64;
constexpr std::size_t seal_size(std::size_t digits) { return kDigestKey.size() + digits + 2; }
constexpr std::size_t kSealSize = seal_size(kSealDigits);  // the longer form

// The digest a seal of `digits` hex digits is taken with.
class SealDigest {
 public:
  explicit SealDigest(std::size_t digits = kSealDigits) {
    if (digits == kEarlierSealDigits) digest_.emplace<core::Sha256>();
  }
  void update(std::string_view bytes) {
    std::visit([&](auto& digest) { digest.update(bytes); }, digest_);
  }
  std::string finish_hex() {
    return std::visit([](auto& digest) { return digest.finish_hex(); }, digest_);
  }

 private:
  std::variant<core::Blake2b512, core::Sha256> digest_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the seal begins when `size` bytes end with `tail` (read from `tail_at`) and `tail` ends
// with a seal's form (white space aside); the digest it names, whose length says its kind.
std::optional<std::pair<std::uint64_t, std::string_view>> seal_in_tail(std::string_view tail, std::uint64_t tail_at) {
  std::string_view end = tail;
  while (!end.empty() && is_json_space(end.back())) end.remove_suffix(1);
  if (!end.ends_with("\"}")) return std::nullopt;
  for (const std::size_t digits : {kSealDigits, kEarlierSealDigits}) {
    const std::size_t size = seal_size(digits);
    if (end.size() < size) continue;
    const std::string_view seal = end.substr(end.size() - size);
    if (seal.starts_with(kDigestKey)) return std::pair{tail_at + (end.size() - size), seal.substr(kDigestKey.size(), digits)};
  }
  return std::nullopt;
}

// A digest of pieces taken in turn, each hashed on a thread of its own while the caller goes on
// (in the caller's thread when no thread can be started): a piece is hashed while the reader
// decodes it. It holds a copy of the piece being hashed and no more.
template <class Digest>
class DigestBeside {
 public:
  template <class... Args>
  explicit DigestBeside(Args&&... args) : digest_(std::forward<Args>(args)...) {}
  DigestBeside(const DigestBeside&) = delete;
  DigestBeside& operator=(const DigestBeside&) = delete;
  ~DigestBeside() { wait(); }
  void update(std::string_view piece) {
    wait();
    piece_.assign(piece);
    try {
      pending_ = std::async(std::launch::async, [this] { digest_.update(piece_); });
    } catch (const std::system_error&) {
      digest_.update(piece_);
    }
  }
  std::string finish_hex() {
    wait();
    return digest_.finish_hex();
  }

 private:
  void wait() {
    if (pending_.valid()) pending_.get();
  }
  Digest digest_;
  std::string piece_;
  std::future<void> pending_;
};

// A state file's bytes from `from` on as its reader reaches them, read in pieces of a mebibyte,
// so the file is never held whole. Where it is asked to, it takes each piece (up to the seal) into
// the seal's digest on its way, on a thread beside the reader, so the digest is of the very bytes
// decoded; it then passes over nothing.
class StateFileSource final : public JsonSource {
 public:
  StateFileSource(int fd, std::uint64_t size, std::uint64_t from = 0) : fd_(fd), size_(size), at_(from) {}
  void hash_up_to(std::uint64_t digest_end, std::size_t seal_digits) {
    digest_end_ = digest_end;
    digest_.emplace(seal_digits);
  }
  bool read_more(std::string& buffer) override {
    if (at_ >= size_) return true;
    const std::size_t old = buffer.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at_, kPiece));
    buffer.resize(old + want);
    ssize_t n;
    do n = ::pread(fd_, buffer.data() + old, want, static_cast<off_t>(at_));
    while (n < 0 && errno == EINTR);
    buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) {
      error_ = n < 0 ? core::system_error_text(errno) : "the file shrank while it was read";
      return false;
    }
    take(std::string_view(buffer).substr(old));
    return true;
  }
  std::uint64_t pass_over(std::uint64_t bytes) override {
    if (digest_) return 0;
    const std::uint64_t passed = std::min(bytes, size_ - std::min(at_, size_));
    at_ += passed;
    return passed;
  }
  // Reads the rest of the file for the digest alone (a file whose decoding failed); false when
  // it could not.
  bool read_rest() {
    std::string piece;
    while (at_ < size_) {
      piece.clear();
      if (!read_more(piece)) return false;
    }
    return true;
  }
  // The digest of the bytes before the seal, once all of them were read.
  std::string digest() { return digest_ && at_ >= digest_end_ ? digest_->finish_hex() : std::string(); }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;  // the reader's read-ahead
  void take(std::string_view piece) {
    if (digest_ && at_ < digest_end_)
      digest_->update(piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), digest_end_ - at_))));
    at_ += piece.size();
  }
  int fd_;
  std::uint64_t size_;
  std::uint64_t at_;
  std::uint64_t digest_end_ = 0;
  std::optional<DigestBeside<SealDigest>> digest_;  // the seal's, when asked for
  std::string error_;
};

// The digest a seal of `digits` digits names, of the file's bytes before it (`end` of them), read
// in pieces of a mebibyte; the system's text when they could not be read.
Result<std::string> file_seal_digest(int fd, std::uint64_t end, std::size_t digits) {
  SealDigest digest(digits);
  StateFileSource file(fd, end);
  std::string piece;
  for (std::uint64_t at = 0; at < end; at += piece.size()) {
    piece.clear();
    if (!file.read_more(piece)) return fail(file.error());
    digest.update(piece);
  }
  return digest.finish_hex();
}

// The seal's digest taken on a thread of its own, which reads the file for it while the reader
// decodes (in the caller's thread, when asked, where no thread can start).
class SealBeside {
 public:
  SealBeside(int fd, std::uint64_t end, std::size_t digits) : fd_(fd), end_(end), digits_(digits) {
    try {
      pending_ = std::async(std::launch::async, [=] { return file_seal_digest(fd, end, digits); });
    } catch (const std::system_error&) {
    }
  }
  Result<std::string> digest() {
    return pending_.valid() ? pending_.get() : file_seal_digest(fd_, end_, digits_);
  }

 private:
  int fd_;
  std::uint64_t end_;
  std::size_t digits_;
  std::future<Result<std::string>> pending_;
};

// Where `needle` first starts in the file's bytes from `from` on; none when they hold none, cannot
// be read, or `stop` is set.
std::optional<std::uint64_t> find_in_file(int fd, std::uint64_t size, std::string_view needle, std::uint64_t from,
                                          const std::atomic<bool>& stop) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  while (from + needle.size() <= size && !stop.load(std::memory_order_relaxed)) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - from, kPiece));
    if (!read_state_file_at(fd, from, want, piece) || piece.size() < needle.size()) return std::nullopt;
    if (const std::size_t at = std::string_view(piece).find(needle); at != std::string_view::npos) return from + at;
    from += piece.size() - (needle.size() - 1);  // a needle cut at the piece's end is found whole in the next
  }
  return std::nullopt;
}

// The tree of a state file, read on a thread of its own while the caller's reader decodes the
// entries before it (the program writes the tree right after them). The thread looks for the
// tree's key where the entries end and reads the value after it as the reader would, one object
// deep; the reader takes that tree only when its own reading of the tree starts at that very
// byte, where it would read the same value itself, and reads the tree as always otherwise.
class TreeReadAhead {
 public:
  // Nothing is read ahead where no thread can start.
  TreeReadAhead(int fd, std::uint64_t size) {
    try {
      pending_ = std::async(std::launch::async, [this, fd, size] { return read(fd, size); });
    } catch (const std::system_error&) {
    }
  }
  TreeReadAhead(const TreeReadAhead&) = delete;
  TreeReadAhead& operator=(const TreeReadAhead&) = delete;
  ~TreeReadAhead() {
    stop_.store(true, std::memory_order_relaxed);
    if (pending_.valid()) pending_.wait();
  }

  struct Tree {
    std::uint64_t from = 0;  // where its value starts in the file
    std::uint64_t to = 0;    // where it ends
    RemoteTree nodes;
  };
  // The tree whose value starts at `offset`, if one was read from there.
  std::optional<Tree> take(std::uint64_t offset) {
    if (!pending_.valid()) return std::nullopt;
    std::optional<Tree> tree = pending_.get();
    if (!tree || tree->from != offset) return std::nullopt;
    return tree;
  }

 private:
  // The key as the program writes it after the entries; its value starts at the brace.
  static constexpr std::string_view kTreeKey = "},\"tree\":{";
  // Where a top-level path is "tree" an entry holds the same bytes, so a few places are tried.
  static constexpr int kTries = 4;

  std::optional<Tree> read(int fd, std::uint64_t size) {
    std::uint64_t from = 0;
    for (int i = 0; i < kTries; ++i) {
      const auto found = find_in_file(fd, size, kTreeKey, from, stop_);
      if (!found) return std::nullopt;
      from = *found + kTreeKey.size() - 1;
      if (auto tree = read_from(fd, size, from)) return tree;
    }
    return std::nullopt;
  }

  // The value at `from` read as the tree's field of the file's object, so at the depth the
  // reader would read it.
  std::optional<Tree> read_from(int fd, std::uint64_t size, std::uint64_t from) {
    constexpr std::string_view kLead = "{\"tree\":";
    StoppableSource source(kLead, fd, size, from, stop_);
    JsonPull in(source, kStateShape);
    std::string_view key;
    Tree tree;
    if (!in.begin_object() || !in.next_key(key) || !read_tree(in, tree.nodes)) return std::nullopt;
    tree.from = from;
    tree.to = from + (in.offset() - kLead.size());
    return tree;
  }

  // `lead`, then the file's bytes from `from` on, until `stop` is set.
  class StoppableSource final : public JsonSource {
   public:
    StoppableSource(std::string_view lead, int fd, std::uint64_t size, std::uint64_t from,
                    const std::atomic<bool>& stop)
        : lead_(lead), file_(fd, size, from), stop_(stop) {}
    bool read_more(std::string& buffer) override {
      if (stop_.load(std::memory_order_relaxed)) return false;
      if (lead_.empty()) return file_.read_more(buffer);
      buffer.append(lead_);
      lead_ = {};
      return true;
    }

   private:
    std::string_view lead_;
    StateFileSource file_;
    const std::atomic<bool>& stop_;
  };

  std::atomic<bool> stop_{false};
  std::future<std::optional<Tree>> pending_;
};

// The tree, taken from the reading ahead when that began where this reading stands.
bool read_tree_here(JsonPull& in, RemoteTree& out, TreeReadAhead* ahead) {
  if (ahead && in.peek() == '{') {
    if (auto tree = ahead->take(in.offset())) {
      out = std::move(tree->nodes);
      return in.skip_to(tree->to);
    }
  }
  return read_tree(in, out);
}

// The seal when `text` ends (white space aside) with a digest of every byte before it.
std::optional<std::string> matching_seal(std::string_view text) {
  const auto seal = seal_in_tail(text, 0);
  if (!seal) return std::nullopt;
  SealDigest digest(seal->second.size());
  digest.update(text.substr(0, static_cast<std::size_t>(seal->first)));
  std::string hex = digest.finish_hex();
  if (seal->second != hex) return std::nullopt;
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
  SealDigest digest_;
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

// Whether the file at `path` still is the sealed file `seal` of `size` bytes (its length and its
// last bytes say so; its seal was checked against all of its bytes when it was loaded).
bool file_is_sealed_as(const std::filesystem::path& path, std::string_view seal, std::optional<std::uint64_t> size) {
  const StateFileFd file = open_state_file(path);
  std::string tail;
  const std::size_t seal_bytes = seal_size(seal.size());
  if (!file.fd || file.size < seal_bytes || (size && file.size != *size) ||
      !read_state_file_at(file.fd.get(), file.size - seal_bytes, seal_bytes, tail))
    return false;
  return tail == std::string(kDigestKey) + std::string(seal) + "\"}";
}

// The file's seal when it still is the sealed file `seal` and `state` encodes to a file of that
// digest: the encoding is hashed and counted, the file's own bytes are not read again.
std::optional<std::string> file_sealed_as(const std::filesystem::path& path, const PairState& state,
                                          std::string_view seal) {
  std::uint64_t size = 0;
  std::string digest;
  if (!encode_pair_state_file(
          state,
          [&](std::string_view piece) {
            size += piece.size();
            return true;
          },
          &digest) ||
      digest != seal || !file_is_sealed_as(path, seal, size))
    return std::nullopt;
  return digest;
}

// The record read from `in`, with the rules both forms share: a "digest" must be the one
// `seal_at_end` found where a seal ends the text (its bytes are the caller's to check), and a
// record naming its owner must carry one.
Result<PairState> read_state_text(JsonPull& in, std::optional<std::string_view> seal_at_end,
                                  std::string* record = nullptr, TreeReadAhead* ahead = nullptr) {
  PairState state;
  FileMarks marks;
  // Every refusal names its reason; a read that stopped without one is no state's shape either.
  if (!read_pair_state(in, state, marks, ahead) || !in.finish())
    return fail(in.ok() ? std::string("not a state's shape") : in.error());
  const auto& digest = marks.digest;
  if (digest.has_value() != seal_at_end.has_value() || (digest && *digest != *seal_at_end))
    return fail("digest does not match");
  if (!digest && (!state.pair_id.empty() || !state.root_id.empty())) return fail("missing field `digest`");
  if (record && digest) *record = std::move(marks.record);
  return state;
}

struct ReadStateFile {
  PairState state;
  std::string seal;    // empty for a file of an earlier release
  std::string record;  // the record digest the sealed file gives, if any
};

using SealAtEnd = std::optional<std::pair<std::uint64_t, std::string_view>>;

// The file read once from its start and hashed as it is read, so its seal covers the very bytes
// decoded.
Result<ReadStateFile> read_in_turn(int fd, std::uint64_t size, const SealAtEnd& seal) {
  StateFileSource source(fd, size);
  if (seal) source.hash_up_to(seal->first, seal->second.size());
  JsonPull in(source, kStateShape);
  std::string record;
  auto state = read_state_text(in, seal ? std::optional(seal->second) : std::nullopt, &record);
  if (!source.error().empty()) return fail(source.error());
  if (seal) {
    if (!state && !source.read_rest()) return fail(source.error());
    if (source.digest() != seal->second) return fail(std::string("digest does not match"));
  }
  if (!state) return fail(state.error());
  return ReadStateFile{std::move(state.value()), seal ? std::string(seal->second) : std::string(), std::move(record)};
}

// The file read by three threads at once: the reader decodes it from its start, another its
// tree from where the entries end, and a third hashes it for its seal. Each reads the file for
// itself, so this is only for a file that does not change meanwhile (the caller checks).
Result<ReadStateFile> read_beside(int fd, std::uint64_t size, const SealAtEnd& seal) {
  std::optional<SealBeside> sealed;
  if (seal) sealed.emplace(fd, seal->first, seal->second.size());
  StateFileSource source(fd, size);
  JsonPull in(source, kStateShape);
  std::string record;
  TreeReadAhead ahead(fd, size);
  auto state = read_state_text(in, seal ? std::optional(seal->second) : std::nullopt, &record, &ahead);
  if (!source.error().empty()) return fail(source.error());
  if (seal) {
    const auto digest = sealed->digest();
    if (!digest) return fail(digest.error());
    if (*digest != seal->second) return fail(std::string("digest does not match"));
  }
  if (!state) return fail(state.error());
  return ReadStateFile{std::move(state.value()), seal ? std::string(seal->second) : std::string(), std::move(record)};
}

// What a write to a file changes: its size or its change time, which no program can set back. (A
// write through a shared mapping to a page already written moves neither until the page is written
// back; nothing maps a state file.)
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A file last changed longer ago than this gets a later change time from any write while it is
// read where file times are finer than a second (a clock tick on the system's own file systems;
// FAT keeps two seconds).
constexpr std::chrono::seconds kSettled{1};

bool settled(const FileStamp& stamp) {
  const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(stamp.changed_s) + std::chrono::nanoseconds(stamp.changed_ns)));
  return changed + kSettled < std::chrono::system_clock::now();
}

// A state file decoded within the state's limits (`kStateShape`) and its seal checked against
// the digest of the bytes before it; why not when it cannot be used. A damaged sealed file is
// named as such, whatever its decoding met first. A file that changed within the last moment
// (being written, maybe) is read and hashed in turn, so its seal covers the very bytes decoded;
// any other is read by three threads at once, and refused if it changed meanwhile.
Result<ReadStateFile> read_state_file(int fd, std::uint64_t size) {
  // Taken before the tail is read, so the seal found there is read after it too.
  const auto before = stamp_of(fd);
  if (!before) return fail(core::system_error_text(errno));
  const std::uint64_t tail_at = size - std::min<std::uint64_t>(size, kSealSize + kStateShape.max_token_bytes);
  std::string tail;
  if (!read_state_file_at(fd, tail_at, static_cast<std::size_t>(size - tail_at), tail))
    return fail(core::system_error_text(errno));
  const SealAtEnd seal = seal_in_tail(tail, tail_at);
  auto read = settled(*before) ? read_beside(fd, size, seal) : read_in_turn(fd, size, seal);
  if (read && stamp_of(fd) != before) return fail(std::string("the file changed while it was read"));
  return read;
}

// The digest of a record's values in a fixed binary form (each text followed by its length, each
// number in its eight bytes, each map and list by its count): two records have the same digest
// only when they are equal. A save tells by it, at a fraction of the encoding's cost, whether a
// pass changed anything. Every field of the record goes in: a field added to `PairState`, `Base`
// or `RNode` must be added here (the size check below stops the build for the first; the test of
// every field's change, `EveryFieldOfTheRecordChangesItsDigest`, lists the others).
class RecordDigest {
 public:
  std::string finish(const PairState& state) {
    static_assert(sizeof(PairState) == 368, "a new field of PairState goes into its record digest");
    number(state.entries.size());
    for (const auto& [key, base] : state.entries) {
      const std::size_t at = out_.size();
      key.append_to(out_);
      number(out_.size() - at);
      held(base.id);
      number(base.dir);
      number(base.recheck);
      held(base.sha);
      number(base.size);
      number(static_cast<std::uint64_t>(base.mtime));
      const ItemIdentity identity = base.identity();
      number(identity.inode);
      number(identity.birth);
      flush_when_full();
    }
    number(state.tree.size());
    for (const auto& [id, node] : state.tree) {
      held(node.id);
      number(node.parent_id.has_value());
      if (node.parent_id) held(*node.parent_id);
      text(node.kind());
      text(node.name.view());
      number(static_cast<std::uint64_t>(node.size));
      held(node.sha256);
      number(node.trashed_at().has_value());
      if (node.trashed_at()) text(*node.trashed_at());
      text(node.role());
      flush_when_full();
    }
    text(state.cursor);
    number(state.uploads.size());
    for (const auto& [path, location] : state.uploads) text(path), text(location);
    for (const auto* list : {&state.pending_deletes, &state.pending_local_deletes}) {
      number(list->size());
      for (const std::string& path : *list) text(path);
    }
    number(static_cast<std::uint64_t>(state.trash_purged));
    number(state.blocked.size());
    for (const auto& [path, mark] : state.blocked) text(path), number(mark.size), number(static_cast<std::uint64_t>(mark.mtime));
    number(state.upload_content.size());
    for (const auto& [path, content] : state.upload_content) {
      text(path);
      number(content.size);
      number(static_cast<std::uint64_t>(content.mtime));
      held(content.sha256);
      number(content.sent.size());
      for (const SentDigest& sent : content.sent) number(sent.offset), held(sent.sha256);
    }
    text(state.pair_id);
    text(state.root_id);
    number(state.hold_deletions);
    digest_.update(out_);
    return digest_.finish_hex();
  }

 private:
  void number(std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    out_.append(bytes, sizeof bytes);
  }
  void text(std::string_view value) {
    out_.append(value);
    number(value.size());
  }
  void held(const NodeId& id) {
    number(id.is_uuid());
    text(id.held_bytes());
  }
  void held(const Sha256Text& sha) {
    number(sha.is_digest());
    text(sha.held_bytes());
  }
  void flush_when_full() {
    if (out_.size() < (1 << 20)) return;
    digest_.update(out_);
    out_.clear();
  }
  std::string out_;
  // Each mebibyte hashed while the next is gathered. BLAKE2b, not the seal's SHA-256: nothing
  // but this program reads it, and where the CPU lacks SHA instructions it is three times faster.
  DigestBeside<core::Blake2b256> digest_;
};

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
  // A file naming its owner is sealed, and carries its record's digest for the save that
  // follows its loading (only a sealed file's is believed).
  if (!state.pair_id.empty() || !state.root_id.empty()) {
    out.key("record").text(pair_state_record_digest(state));
    out.key("pair_id").text(state.pair_id).key("root_id").text(state.root_id);
  }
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
  JsonPull in(text, kStateShape);
  const auto seal = seal_in_tail(text, 0);
  auto state = read_state_text(in, seal ? std::optional(seal->second) : std::nullopt);
  if (state && seal && !matching_seal(text)) return fail(std::string("digest does not match"));
  return state;
}

LoadedPairState load_pair_state(const std::filesystem::path& path, const PairStateOwner& owner) {
  LoadedPairState loaded{fresh_state_of(owner), {}, {}, {}, {}};
  std::string reason;
  {
    const StateFileFd file = open_state_file(path);
    if (!file.fd) {
      reason = file.failure;  // empty: no file
    } else if (file.size > owner.max_bytes) {
      reason = "larger than " + std::to_string(owner.max_bytes) + " bytes";
    } else if (auto read = read_state_file(file.fd.get(), file.size); !read) {
      reason = read.error();
    } else if (reason = foreign_reason(read->state, owner); reason.empty()) {
      loaded.record = std::move(read->record);
      loaded.state = std::move(read->state);
      if (!owner.pair_id.empty()) loaded.state.pair_id = owner.pair_id;
      if (!owner.root_id.empty()) loaded.state.root_id = owner.root_id;
      loaded.digest = std::move(read->seal);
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

std::string pair_state_record_digest(const PairState& state) { return RecordDigest().finish(state); }

Result<std::string> save_pair_state(const std::filesystem::path& path, const PairState& state,
                                    const StateWriteCheck& check, std::string_view file_seal,
                                    std::string_view loaded_record) {
  // A pass that changed nothing leaves the file alone: no rewrite of megabytes, no sync.
  std::optional<std::string> seal;
  // A file sealed by an earlier release is not the file this one writes (`file_holds` tells).
  if (file_seal.size() != kSealDigits) seal = file_holds(path, state);
  else if (!loaded_record.empty() && pair_state_record_digest(state) == loaded_record)
    seal = file_is_sealed_as(path, file_seal, std::nullopt) ? std::optional<std::string>(file_seal) : std::nullopt;
  else seal = file_sealed_as(path, state, file_seal);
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
