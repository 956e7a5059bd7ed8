/*
 * Reads JSON by pulling one value at a time, from a text held whole or streamed through a sliding
 * buffer, and writes JSON piece by piece. The caller opens an object or array, then pairs next_key
 * or next_element with one read or skip until that call returns false, which means either the end
 * or an error, so ok() has to tell them apart. A read tops up the buffer first and then works on
 * text_ from pos_; topping up can move the bytes, so a text view is short-lived. The first error
 * is kept with its byte offset. The writer keeps a flag per open container and one for a key just
 * written, and from these decides where commas go.
 */
#include "sync/store/json_pull.h"

#include <charconv>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/short_hash.h"
#include "core/text.h"

namespace varnisk::sync {
namespace {

// Bounds both the containers a caller has open and the recursion of skip_value_at, which starts
// its depth at the number already open.
constexpr int kMaxDepth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the run at the start of `text` that a JSON string holds as it is: no quote,
// backslash or control character; `high` records a byte above ASCII. Eight bytes are
// looked at together while none of them ends the run (ids, hashes and paths are long runs).
std::size_t plain_json_run(std::string_view text, bool& high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  // Marks the top bit of a byte that is zero: 0x00 minus 1 borrows to 0xFF, whose top bit is set,
  // while ~v drops bytes whose top bit was set before the subtraction.
  auto any_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kTops; };
  std::size_t i = 0;
  std::uint64_t tops = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    // The xor turns a wanted byte into zero: 0x22 ^ 0x22 for a quote. The third term finds control
    // characters: 0x0A - 0x20 wraps to 0xEA with its top bit set, while a byte such as 0xC3 is
    // dropped by ~v.
    const std::uint64_t ends = any_zero(v ^ (kOnes * '"')) | any_zero(v ^ (kOnes * '\\')) |
                               ((v - kOnes * 0x20) & ~v & kTops);
    if (ends) {
      // The lowest marked byte is the first that ends the run (a borrow only ever marks bytes
      // above one that is marked itself).
      const std::size_t end = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
      // Bytes from the end of the run onward must not count as high. With end 3 the mask is (1 <<
      // 24) - 1, which covers bytes 0 to 2; with end 0 it is empty.
      high |= tops != 0 || (v & kTops & ((std::uint64_t{1} << (8 * end)) - 1)) != 0;
      return i + end;
    }
    tops |= v & kTops;
  }
  high |= tops != 0;
  // Fewer than eight bytes are left here, so they are tested singly under the same three
  // conditions.
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    high |= b >= 0x80;
  }
  return i;
}

}  // namespace

namespace {

// Bytes kept ahead of a streamed text's window at a refill; a source's pieces are expected to
// be no larger, so the buffer never holds more than the window and twice this.
constexpr std::size_t kReadAhead = std::size_t{1} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonPull::JsonPull(std::string_view text, JsonShapeLimits limits) : text_(text), limits_(limits) {}

JsonPull::JsonPull(JsonSource& source, JsonShapeLimits limits) : limits_(limits), source_(&source), ended_(false) {
  // The longest a call reads at once: a key after its comma, with white space before each
  // part and the colon after it.
  window_ = 4 * limits_.max_token_bytes + 16;
  // A refill stops once window_ + kReadAhead bytes are held, and the piece that crosses that mark
  // may add up to kReadAhead more.
  buffer_.reserve(window_ + 2 * kReadAhead);
}

// Keeps the first message, as later failures mostly follow from it. The position counts the
// dropped bytes too, so it is an offset in the whole text. Returns false so that a caller can
// return the call itself.
bool JsonPull::fail(std::string message) {
  if (error_.empty()) error_ = "byte " + std::to_string(dropped_ + pos_) + ": " + std::move(message);
  return false;
}

// Keeps at least a window's bytes ahead of the reading (or all that is left), so that no token
// is cut at the buffer's end; what was read before is dropped.
void JsonPull::refill() {
  // Moves the unread bytes to the front, so a view into the buffer taken before this no longer
  // shows its text.
  buffer_.erase(0, pos_);
  dropped_ += pos_;
  pos_ = 0;
  while (!ended_ && buffer_.size() < window_ + kReadAhead) {
    const std::size_t before = buffer_.size();
    if (!source_->read_more(buffer_)) {
      // A failed source counts as ended, with nothing left to read, so no later call asks it
      // again. The error's offset is the end of what arrived.
      ended_ = true;
      text_ = buffer_;
      pos_ = buffer_.size();
      fail("the text could not be read");
      return;
    }
    // A successful read that adds no bytes is how the source says it has no more.
    ended_ = buffer_.size() == before;
  }
  // The appends above may have moved the buffer's storage, so the view is taken anew.
  text_ = buffer_;
}

// Puts the position where the token passes max_token_bytes, or at the end of the bytes at hand, so
// the error points there. A text is held to the smaller of two limits, and the message gives that
// one.
bool JsonPull::token_too_long(std::size_t start, std::string_view what) {
  pos_ = start + std::min(limits_.max_token_bytes, text_.size() - start);
  const std::size_t limit = what == "text" ? std::min(limits_.max_token_bytes, limits_.max_text_bytes)
                                           : limits_.max_token_bytes;
  return fail(std::string(what == "space" ? "white space" : "a " + std::string(what)) + " longer than " +
              std::to_string(limit) + " bytes");
}

// White space is limited like a token, because an endless run of it would otherwise outgrow the
// window that refill keeps ahead.
void JsonPull::skip_space_run() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ - start > limits_.max_token_bytes) token_too_long(start, "space");
}

// Leaves pos_ on the character it returns, so callers step past it with ++pos_. It may refill, so
// no view of the text may be in use across this call.
char JsonPull::peek() {
  fill();
  return peek_here();
}

bool JsonPull::expect_after_space(char c) {
  if (!ok()) return false;
  if (peek_here() != c) {
    // Passing the white space can itself fail, and that error stands.
    if (!ok()) return false;
    if (at_text_end()) return fail("the text ends before its value does");
    return fail(std::string("expected '") + c + "'");
  }
  ++pos_;
  return true;
}

// Called after a value once a comma has been ruled out, so anything but the bracket is an error.
bool JsonPull::close_at(char bracket) {
  if (peek_here() == bracket) return ++pos_, true;
  if (!ok()) return false;
  return fail(at_text_end() ? "the text ends before its value does" : "expected ',' or the end of the object or array");
}

// members_ has one count per open container: its size is the nesting depth, and a last count of 0
// means that no comma is due yet.
bool JsonPull::open_container() {
  if (members_.size() >= kMaxDepth) return fail("nested too deep");
  members_.push_back(0);
  return true;
}

bool JsonPull::too_many_members() {
  return fail("more than " + std::to_string(limits_.max_members) + " members");
}

bool JsonPull::begin_object() {
  fill();
  return expect('{') && open_container();
}

bool JsonPull::begin_array() {
  fill();
  return expect('[') && open_container();
}

// Copies the key, so that it stays usable while the member's value is read.
bool JsonPull::next_key(std::string& key) {
  std::string_view view;
  if (!next_key(view)) return false;
  key.assign(view);
  return true;
}

// The view lies in the text or, for a key with escapes, in scratch_. The next read may replace
// either, so the key must be used or copied before its value is read.
bool JsonPull::next_key(std::string_view& key) {
  if (!ok() || members_.empty()) return false;
  const char c = peek();
  if (c == '}') {
    ++pos_;
    members_.pop_back();
    return false;
  }
  // A comma is due before every member but the first. After it a key must follow, so {"a":1,}
  // fails with "expected a key" at the brace.
  if (members_.back() != 0 && !expect(',')) return false;
  if (!count_member()) return false;
  if (peek_here() != '"') {
    if (!ok()) return false;
    return at_text_end() ? fail("the text ends before its value does") : fail("expected a key");
  }
  // No fill from here on: the key's view must outlive the colon.
  if (!read_text_into(key, scratch_)) return false;
  return expect(':');
}

// Returns true with the position before the element, which the caller must then read or skip. In
// [1,] the comma is taken and true returned, and the caller's read then fails on the bracket.
bool JsonPull::next_element() {
  if (!ok() || members_.empty()) return false;
  const char c = peek();
  if (c == ']') {
    ++pos_;
    members_.pop_back();
    return false;
  }
  if (members_.back() != 0 && !expect(',')) return false;
  return count_member();
}

// Starts just after the backslash and appends the decoded character as UTF-8.
bool JsonPull::read_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail("cut-off escape");
  const char e = text_[pos_++];
  switch (e) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail("unknown escape");
  }
  // Moves on only when all four digits are good, so an error points at the first of them.
  auto hex4 = [&](std::uint32_t& v) {
    if (pos_ + 4 > text_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = core::hex_digit_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return fail("bad \\u escape");
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    std::uint32_t low = 0;
    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail("lone high surrogate");
    pos_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  core::append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

// Where the run of bytes from `from` without quote, backslash or control character ends;
// `high` records a byte above ASCII (checked as UTF-8 once the string is whole).
std::size_t JsonPull::plain_run_end(std::size_t from, bool& high) const {
  const std::size_t end = plain_json_run(text_.substr(from), high);
  return from + end;
}

// The view holds until the next read, which may refill the buffer or reuse scratch_.
bool JsonPull::read_text(std::string_view& out) {
  fill();
  return read_text_into(out, scratch_);
}

// A string without escapes is returned as a view of the text, with nothing copied. Otherwise its
// plain start goes to scratch, the rest is decoded after it, and the view is of scratch. It never
// refills, so next_key can still read the colon after it.
bool JsonPull::read_text_into(std::string_view& out, std::string& scratch) {
  if (!expect('"')) return false;
  bool high = false;
  const std::size_t start = pos_;
  const std::size_t run = plain_run_end(start, high);
  if (run - start > std::min(limits_.max_token_bytes, limits_.max_text_bytes)) return token_too_long(start, "text");
  if (run < text_.size() && text_[run] == '"') {
    pos_ = run + 1;
    out = text_.substr(start, run - start);
    return !high || core::is_valid_utf8(out) || fail("invalid UTF-8");
  }
  scratch.assign(text_.substr(start, run - start));
  pos_ = run;
  if (!read_escaped_rest(scratch, high, start)) return false;
  out = scratch;
  return true;
}

// The rest of a string from the first byte that is not plain text; escapes only ever add
// whole UTF-8 sequences, so the check at the end covers the copied bytes.
bool JsonPull::read_escaped_rest(std::string& out, bool high, std::size_t start) {
  for (;;) {
    if (pos_ - start > limits_.max_token_bytes || out.size() > limits_.max_text_bytes)
      return token_too_long(start, "text");
    // The window kept ahead is longer than the longest allowed token, so running out of bytes
    // before the source has ended means that the string is too long, not cut off.
    if (pos_ >= text_.size()) return ended_ ? fail("unterminated string") : token_too_long(start, "text");
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return !high || core::is_valid_utf8(out) || fail("invalid UTF-8");
    }
    if (b < 0x20) return fail("control character in string");
    // Only a backslash is left here: a plain run ends at a quote, a backslash or a control
    // character, and the other two are dealt with above.
    ++pos_;
    if (!read_escape(out)) return false;
    const std::size_t run = plain_run_end(pos_, high);
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
  }
}

// Gives out itself as the scratch, so a string with escapes is decoded straight into it.
bool JsonPull::read_string(std::string& out) {
  fill();
  std::string_view view;
  if (!read_text_into(view, out)) return false;
  // Equal pointers mean the text was built in out already; a view of the input still has to be
  // copied.
  if (view.data() != out.data()) out.assign(view);
  return true;
}

// What follows the word is not looked at: in "truex" the x is left for the next call to refuse.
bool JsonPull::read_bool(bool& out) {
  const char c = peek();
  if (c == 't' && text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    out = false;
    return true;
  }
  return fail("expected a boolean");
}

// False without an error of its own when another value stands here, so the caller can go on to
// read that value.
bool JsonPull::take_null() {
  if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

// An integer as JSON writes it: optional '-', no leading zero, no fraction or exponent.
bool JsonPull::read_number_text(std::string_view& digits, bool& negative) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return fail("expected an integer");
  const std::size_t token = pos_;
  negative = c == '-';
  if (negative) ++pos_;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  if (pos_ - token > limits_.max_token_bytes) return token_too_long(token, "number");
  digits = text_.substr(start, pos_ - start);
  // Refuses a lone "-" and leading zeros such as "007", while "0" passes.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return fail("malformed number");
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
    return fail("expected an integer");
  return true;
}

// "-0" is read as 0; any other negative number is an error. A value above 18446744073709551615 is
// out of range.
bool JsonPull::read_u64(std::uint64_t& out) {
  std::string_view digits;
  bool negative = false;
  if (!read_number_text(digits, negative)) return false;
  if (negative) return digits == "0" ? (out = 0, true) : fail("negative number");
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (r.ec != std::errc()) return fail("number out of range");
  return true;
}

bool JsonPull::read_i64(std::int64_t& out) {
  std::string_view digits;
  bool negative = false;
  if (!read_number_text(digits, negative)) return false;
  std::uint64_t magnitude = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (r.ec != std::errc()) return fail("number out of range");
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return fail("number out of range");
    out = static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMax + 1) return fail("number out of range");
    // The lowest value, -9223372036854775808, has a magnitude one above the highest positive one,
    // so it can't be made by negating an int64 and is given directly.
    out = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool JsonPull::skip_value() { return skip_value_at(static_cast<int>(members_.size())); }

// Checks the syntax of what it skips but keeps none of it. It leaves members_ alone and counts
// members per call, under the same limit as containers the caller opens. Refills happen between
// the parts, so a skipped container may be far larger than the buffer.
bool JsonPull::skip_value_at(int depth) {
  if (!ok()) return false;
  if (depth >= kMaxDepth) return fail("nested too deep");
  std::string_view ignored;
  std::size_t members = 0;
  auto member = [&] {
    if (++members <= limits_.max_members) return true;
    return fail("more than " + std::to_string(limits_.max_members) + " members");
  };
  switch (peek()) {
    case '{':
      ++pos_;
      if (peek() == '}') return ++pos_, true;
      for (;;) {
        if (!member()) return false;
        if (peek_here() != '"') return ok() && (at_text_end() ? fail("the text ends before its value does") : fail("expected a key"));
        if (!read_text(ignored) || !expect(':') || !skip_value_at(depth + 1)) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        return close_at('}');
      }
    case '[':
      ++pos_;
      if (peek() == ']') return ++pos_, true;
      for (;;) {
        // In [1,] this call meets the bracket and fails with "expected a value".
        if (!member() || !skip_value_at(depth + 1)) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        return close_at(']');
      }
    case '"': return read_text(ignored);
    case 't':
    case 'f': {
      bool b;
      // fail keeps the first message, so read_bool's "expected a boolean" must be cleared before
      // the wider one can be set.
      return read_bool(b) || (error_.clear(), fail("expected a value"));
    }
    case 'n': return take_null() || fail("expected a value");
    default: {
      if (!ok()) return false;
      if (at_text_end()) return fail("the text ends before its value does");
      // Any JSON number, fractions and exponents included.
      const std::size_t start = pos_;
      if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
      const std::size_t int_start = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      if (pos_ == int_start) {
        const bool minus = pos_ > start;
        pos_ = start;
        return fail(minus ? "malformed number" : "expected a value");
      }
      auto digits = [&] {
        const std::size_t s = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ > s;
      };
      // A leading 0 is a whole number by itself, so "01" is reported at the 1, as something that
      // should have been a comma or the end.
      if (pos_ - int_start > 1 && text_[int_start] == '0') {
        pos_ = int_start + 1;
        return fail("expected ',' or the end of the object or array");
      }
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digits()) return fail("malformed number");
      }
      // An exponent needs at least one digit after its optional sign: 1e+5 passes, 1e and 1e+ do
      // not.
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail("malformed number");
      }
      if (pos_ - start > limits_.max_token_bytes) return token_too_long(start, "number");
      return true;
    }
  }
}

// Offsets count from the start of the whole text. Nothing passed over is checked and members_
// stays as it is, so the target must be at the same nesting level, where the next call can carry
// on.
bool JsonPull::skip_to(std::uint64_t offset) {
  if (!ok()) return false;
  if (offset < this->offset()) return fail("a skip back");
  if (offset - dropped_ > text_.size() && !ended_) {
    // What is at hand goes whole; the source passes over what it can of the rest.
    const std::uint64_t passed = source_->pass_over(offset - dropped_ - text_.size());
    // With 1000 bytes dropped, 500 at hand and a target of 5000, the source is asked for 3500. If
    // it passes over 3000, dropped_ becomes 4500 and the last 500 are read as usual. pos_ is set
    // to 0 before the refill so that those bytes aren't counted twice.
    dropped_ += text_.size() + passed;
    buffer_.clear();
    pos_ = 0;
    refill();
    if (!ok()) return false;
  }
  // The source may pass over less than asked, so the rest is read and dropped a buffer at a time.
  while (offset - dropped_ > text_.size()) {
    if (ended_) return fail("the text ends before its value does");
    pos_ = text_.size();
    refill();
    if (!ok()) return false;
  }
  pos_ = static_cast<std::size_t>(offset - dropped_);
  return true;
}

bool JsonPull::finish() {
  if (!ok()) return false;
  // White space at the end may go on past the buffer, so the check repeats until the source has
  // ended too.
  for (;;) {
    fill();
    skip_space();
    if (!ok()) return false;
    if (pos_ < text_.size()) return fail("text after the value");
    if (ended_) return true;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  // Most texts (ids, hashes, plain names) need no escape and no check: copied at once.
  bool high = false;
  // A byte above ASCII needs no escape, but it sends the text the long way because its UTF-8 must
  // be checked.
  if (plain_json_run(text, high) == text.size() && !high) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  // Declared outside the branch because text views it until the end of the function.
  std::string repaired;
  if (!core::is_valid_utf8(text)) {
    repaired = core::to_valid_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    const auto b = static_cast<unsigned char>(text[i++]);
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.append(core::lower_hex(std::span<const unsigned char>(&b, 1)));
    }
  }
  out.push_back('"');
}

void append_json_u64(std::string& out, std::uint64_t value) {
  // The longest values take 20 characters, as does the lowest signed one with its sign, so the
  // conversion below always fits.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void append_json_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

// The bracket is itself a value of the enclosing container, so it goes through value() for its
// comma before its own flag is pushed.
JsonWriter& JsonWriter::open(char bracket) {
  value().push_back(bracket);
  first_.push_back(1);
  return *this;
}

// Needs a matching open before it. No comma logic runs here, so an empty container comes out as {}
// or [].
JsonWriter& JsonWriter::close(char bracket) {
  first_.pop_back();
  out_.push_back(bracket);
  return *this;
}

// The flag on top is 1 until the container's first member: that member clears it, and later ones
// get a comma. Outside any container nothing is written.
void JsonWriter::separate() {
  if (first_.empty()) return;
  if (first_.back()) first_.back() = 0;
  else out_.push_back(',');
}

JsonWriter& JsonWriter::end_key() {
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

// The name is written as it is, so it must need no escaping; text_key takes any text.
JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  out_.append(name);
  out_.push_back('"');
  return end_key();
}

JsonWriter& JsonWriter::text_key(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return end_key();
}

// Each value passes through here for its comma. For {"a":1,"b":2}, key writes the comma before "b"
// and sets after_key_, so the 2 gets none; in an array, with no key before it, the value adds its
// own.
std::string& JsonWriter::value() {
  if (after_key_) after_key_ = false;
  else separate();
  return out_;
}

JsonWriter& JsonWriter::text(std::string_view value) {
  append_json_string(this->value(), value);
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
  append_json_u64(this->value(), value);
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t value) {
  append_json_i64(this->value(), value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  this->value().append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  value().append("null");
  return *this;
}

}  // namespace varnisk::sync
