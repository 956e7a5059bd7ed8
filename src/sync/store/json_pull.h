#pragma once
// A strict pull reader and a compact writer for the sync engine's JSON: the pair-state
// file reaches tens of megabytes for a large pair and the drive's listings come a
// thousand nodes a page, so they are read straight into records without a document
// tree. The rules are the program's strict ones: one value with white space around it,
// valid UTF-8, no float where an integer is asked, nesting at most 256 deep. A file is
// read as a stream in pieces, within limits that bound every token, so a text of any
// shape costs the reader a fixed amount of memory beside what its records keep.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::sync {

// What a JSON text may hold, checked as it is read: no text, number or run of white space
// longer than `max_token_bytes` as written, no text longer than `max_text_bytes` once decoded,
// no object or array of more than `max_members` members.
struct JsonShapeLimits {
  std::size_t max_token_bytes = std::numeric_limits<std::size_t>::max();
  std::size_t max_members = std::numeric_limits<std::size_t>::max();
  std::size_t max_text_bytes = std::numeric_limits<std::size_t>::max();
};

// Where a streamed text comes from.
class JsonSource {
 public:
  virtual ~JsonSource() = default;
  // Appends the text's next bytes to `buffer`, nothing at its end; false when they could not be read.
  virtual bool read_more(std::string& buffer) = 0;
  // Passes over up to `bytes` of the text's next bytes without reading them, where it can; how
  // many it passed over (none, unless the source can).
  virtual std::uint64_t pass_over(std::uint64_t /*bytes*/) { return 0; }
};

class JsonPull {
 public:
  // A text held whole; views of it stay valid as long as it does.
  explicit JsonPull(std::string_view text, JsonShapeLimits limits = {});
  // A text read from `source` in pieces as the reading reaches them, each token whole in a window
  // of a few times the longest one: a view the reader gives stays valid until its next call.
  // Needs a finite `max_token_bytes`.
  JsonPull(JsonSource& source, JsonShapeLimits limits);

  // What comes next, after white space: '{', '[', '"', 't', 'f', 'n', a digit or '-'; 0 at the end.
  char peek();

  bool begin_object();
  // The next key of the object begun last, or false at its end ('}' consumed).
  bool next_key(std::string& key);
  // The same without a copy, valid until the next read (as read_text's).
  bool next_key(std::string_view& key);
  bool begin_array();
  // True when another element follows, false at the end (']' consumed).
  bool next_element();

  bool read_string(std::string& out);
  // A string without a copy: `out` views the input when the string holds no escape, else
  // the reader's own buffer of the decoded text, valid until the next read.
  bool read_text(std::string_view& out);
  bool read_bool(bool& out);
  bool read_i64(std::int64_t& out);
  bool read_u64(std::uint64_t& out);
  // Consumes a null and answers true; answers false (consuming nothing) for any other value.
  bool take_null();
  // Reads past one value of any shape, checking it as strictly as the rest.
  bool skip_value();
  // Only white space may follow the value.
  bool finish();
  // Where the reading stands: how many bytes of the text come before it.
  std::uint64_t offset() const { return dropped_ + pos_; }
  // Goes on from `offset`, at or after where the reading stands, as from a value read up to
  // there (the caller knows one ends there); a streamed text's source passes over the bytes
  // between where it can.
  bool skip_to(std::uint64_t offset);

  bool ok() const { return error_.empty(); }
  // "byte {offset}: {what}".
  const std::string& error() const { return error_; }
  bool fail(std::string message);

 private:
  // Keeps at least a window's bytes ahead of the reading (a streamed text).
  void fill() {
    if (!ended_ && text_.size() - pos_ < window_) refill();
  }
  void refill();
  void skip_space() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') skip_space_run();
  }
  void skip_space_run();
  char peek_here() {
    skip_space();
    return pos_ < text_.size() && error_.empty() ? text_[pos_] : '\0';
  }
  // `c` next (after white space), consumed; the usual case, `c` right here, without a call.
  bool expect(char c) {
    if (pos_ < text_.size() && text_[pos_] == c && error_.empty()) return ++pos_, true;
    return expect_after_space(c);
  }
  bool expect_after_space(char c);
  bool open_container();
  bool close_at(char bracket);
  bool count_member() {
    if (++members_.back() <= limits_.max_members) return true;
    return too_many_members();
  }
  bool too_many_members();
  bool read_number_text(std::string_view& digits, bool& negative);
  bool skip_value_at(int depth);
  bool read_escape(std::string& out);
  std::size_t plain_run_end(std::size_t from, bool& high) const;
  bool read_escaped_rest(std::string& out, bool high, std::size_t start);
  bool token_too_long(std::size_t start, std::string_view what);
  bool at_text_end() const { return pos_ >= text_.size() && ended_; }

  bool read_text_into(std::string_view& out, std::string& scratch);

  std::string_view text_;
  std::size_t pos_ = 0;
  JsonShapeLimits limits_;
  JsonSource* source_ = nullptr;
  std::string buffer_;          // a streamed text's bytes from `dropped_` on
  std::uint64_t dropped_ = 0;   // bytes of a streamed text before `text_`
  std::size_t window_ = 0;      // bytes kept ahead of the reading
  bool ended_ = true;           // nothing more comes after `text_`
  std::string scratch_;  // decoded strings that held escapes
  // Per open container: the members read so far.
  std::vector<std::size_t> members_;
  std::string error_;
};

// Appends `text` as a JSON string; invalid UTF-8 is written as U+FFFD so the output always reads again.
void append_json_string(std::string& out, std::string_view text);
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);

// Compact JSON appended to `out` value by value: the writer puts the commas and colons, so
// every record is written the same way. A member's name is the program's own and is written
// as it is; a map's key is any text and is escaped.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view name);
  JsonWriter& text_key(std::string_view text);
  // A key written as a JSON string by `append` (a compact form that needs no escape).
  template <typename AppendKey>
  JsonWriter& key_from(AppendKey&& append) {
    separate();
    append(out_);
    return end_key();
  }
  JsonWriter& text(std::string_view value);
  JsonWriter& u64(std::uint64_t value);
  JsonWriter& i64(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // The place for one value written by other means (its comma, if any, already written).
  std::string& value();

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  JsonWriter& end_key();
  void separate();

  std::string& out_;
  std::string first_;  // per open container: no member written yet
  bool after_key_ = false;
};

}  // namespace varnisk::sync
