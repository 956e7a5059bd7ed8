#pragma once
// A strict pull reader and a compact writer for the sync engine's JSON: the pair-state
// file reaches tens of megabytes for a large pair and the drive's listings come a
// thousand nodes a page, so they are read straight into records without a document
// tree. The rules are the program's strict ones: one value with white space around it,
// valid UTF-8, no float where an integer is asked, nesting at most 256 deep. A file can
// be looked at first, piece by piece, for the shape it must have.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::sync {

class JsonPull {
 public:
  explicit JsonPull(std::string_view text) : text_(text) {}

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

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(std::string message);

 private:
  void skip_space();
  bool expect(char c);
  bool read_number_text(std::string_view& digits, bool& negative);
  bool skip_value_at(int depth);
  bool read_escape(std::string& out);
  std::size_t plain_run_end(std::size_t from, bool& high) const;
  bool read_escaped_rest(std::string& out, bool high);

  bool read_text_into(std::string_view& out, std::string& scratch);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;  // decoded strings that held escapes
  // Per open container: whether its first member has been read.
  std::string first_;
  std::string error_;
};

// What a JSON text may hold before any of it is read into records.
struct JsonShapeLimits {
  std::size_t max_token_bytes = 0;  // a string between its quotes, a number, a run of white space
  std::size_t max_members = 0;      // of one object or array
};

// A look at a JSON text given piece by piece, in memory of a fixed size whatever the text: it
// must be one object (white space around it) of well-formed JSON within the limits, nested at
// most as deep as `JsonPull` reads. The look stops at the first fault; what it does not check
// (UTF-8, surrogates, numbers' ranges, the records' own rules) is the reader's.
class JsonShapeCheck {
 public:
  explicit JsonShapeCheck(JsonShapeLimits limits) : limits_(limits) {}
  // False once the text so far cannot begin such an object.
  bool take(std::string_view piece);
  // After the last piece: the object is whole and only white space follows it.
  bool finish();
  bool ok() const { return error_.empty(); }
  // "byte {offset}: {what}".
  const std::string& error() const { return error_; }

 private:
  enum class Expect : std::uint8_t {
    Root, Value, FirstValue, FirstKey, Key, Colon, Next, End,
    String, Escape, Hex, Number, Literal
  };
  // Whether `c` was taken: false after a fault, and for the byte that ends a number.
  bool step(char c);
  bool between_tokens(char c);
  bool begin_value(char c);
  bool string_byte(char c);
  bool number_byte(char c);
  bool open(char bracket);
  bool close(char bracket);
  bool end_value();
  bool count_member();
  bool grow_token();
  bool fail(std::string message);

  JsonShapeLimits limits_;
  Expect expect_ = Expect::Root;
  std::uint64_t at_ = 0;       // offset of the byte looked at
  std::size_t token_ = 0;      // bytes of the string, number or white space under way
  bool key_ = false;           // the string under way is a key
  std::uint8_t number_ = 0;    // where in a number's grammar
  std::uint8_t left_ = 0;      // hex digits of a \u escape, or bytes of a literal, still to come
  const char* literal_ = nullptr;
  std::string open_;           // per open container: its bracket
  std::vector<std::uint32_t> members_;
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
