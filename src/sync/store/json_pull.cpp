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

constexpr int kMaxDepth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the run at the start of `text` that a JSON string holds as it is: no quote,
// backslash or control character; `high` records a byte above ASCII. Eight bytes are
// looked at together while none of them ends the run (ids, hashes and paths are long runs).
std::size_t plain_json_run(std::string_view text, bool& high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  auto any_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kTops; };
  std::size_t i = 0;
  std::uint64_t tops = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    const std::uint64_t ends = any_zero(v ^ (kOnes * '"')) | any_zero(v ^ (kOnes * '\\')) |
                               ((v - kOnes * 0x20) & ~v & kTops);
    if (ends) {
      // The lowest marked byte is the first that ends the run (a borrow only ever marks bytes
      // above one that is marked itself).
      const std::size_t end = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
      high |= tops != 0 || (v & kTops & ((std::uint64_t{1} << (8 * end)) - 1)) != 0;
      return i + end;
    }
    tops |= v & kTops;
  }
  high |= tops != 0;
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    high |= b >= 0x80;
  }
  return i;
}

}  // namespace

bool JsonPull::fail(std::string message) {
  if (error_.empty()) error_ = "byte " + std::to_string(pos_) + ": " + std::move(message);
  return false;
}

void JsonPull::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

char JsonPull::peek() {
  skip_space();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonPull::expect(char c) {
  if (!ok()) return false;
  if (peek() != c) return fail(std::string("expected '") + c + "'");
  ++pos_;
  return true;
}

bool JsonPull::begin_object() {
  if (!expect('{')) return false;
  if (first_.size() >= kMaxDepth) return fail("nested too deep");
  first_.push_back(1);
  return true;
}

bool JsonPull::begin_array() {
  if (!expect('[')) return false;
  if (first_.size() >= kMaxDepth) return fail("nested too deep");
  first_.push_back(1);
  return true;
}

bool JsonPull::next_key(std::string& key) {
  std::string_view view;
  if (!next_key(view)) return false;
  key.assign(view);
  return true;
}

bool JsonPull::next_key(std::string_view& key) {
  if (!ok() || first_.empty()) return false;
  const char c = peek();
  if (c == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back() && !expect(',')) return false;
  first_.back() = 0;
  if (!read_text(key)) return false;
  return expect(':');
}

bool JsonPull::next_element() {
  if (!ok() || first_.empty()) return false;
  const char c = peek();
  if (c == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) return expect(',');
  first_.back() = 0;
  return true;
}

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

bool JsonPull::read_text(std::string_view& out) { return read_text_into(out, scratch_); }

bool JsonPull::read_text_into(std::string_view& out, std::string& scratch) {
  if (!expect('"')) return false;
  bool high = false;
  const std::size_t start = pos_;
  const std::size_t run = plain_run_end(start, high);
  if (run < text_.size() && text_[run] == '"') {
    pos_ = run + 1;
    out = text_.substr(start, run - start);
    return !high || core::is_valid_utf8(out) || fail("invalid UTF-8");
  }
  scratch.assign(text_.substr(start, run - start));
  pos_ = run;
  if (!read_escaped_rest(scratch, high)) return false;
  out = scratch;
  return true;
}

// The rest of a string from the first byte that is not plain text; escapes only ever add
// whole UTF-8 sequences, so the check at the end covers the copied bytes.
bool JsonPull::read_escaped_rest(std::string& out, bool high) {
  for (;;) {
    if (pos_ >= text_.size()) return fail("unterminated string");
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return !high || core::is_valid_utf8(out) || fail("invalid UTF-8");
    }
    if (b < 0x20) return fail("control character in string");
    ++pos_;
    if (!read_escape(out)) return false;
    const std::size_t run = plain_run_end(pos_, high);
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
  }
}

bool JsonPull::read_string(std::string& out) {
  std::string_view view;
  if (!read_text_into(view, out)) return false;
  if (view.data() != out.data()) out.assign(view);
  return true;
}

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
  if (c != '-' && (c < '0' || c > '9')) return fail("expected an integer");
  negative = c == '-';
  if (negative) ++pos_;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  digits = text_.substr(start, pos_ - start);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return fail("malformed number");
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
    return fail("expected an integer");
  return true;
}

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
    out = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool JsonPull::skip_value() { return skip_value_at(static_cast<int>(first_.size())); }

bool JsonPull::skip_value_at(int depth) {
  if (!ok()) return false;
  if (depth >= kMaxDepth) return fail("nested too deep");
  std::string_view ignored;
  switch (peek()) {
    case '{':
      ++pos_;
      if (peek() == '}') return ++pos_, true;
      for (;;) {
        if (!read_text(ignored) || !expect(':') || !skip_value_at(depth + 1)) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        return expect('}');
      }
    case '[':
      ++pos_;
      if (peek() == ']') return ++pos_, true;
      for (;;) {
        if (!skip_value_at(depth + 1)) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        return expect(']');
      }
    case '"': return read_text(ignored);
    case 't':
    case 'f': {
      bool b;
      return read_bool(b);
    }
    case 'n': return take_null() || fail("expected a value");
    default: {
      // Any JSON number, fractions and exponents included.
      const std::size_t start = pos_;
      if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
      const std::size_t int_start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == int_start || (pos_ - int_start > 1 && text_[int_start] == '0')) {
        pos_ = start;
        return fail("expected a value");
      }
      auto digits = [&] {
        const std::size_t s = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > s;
      };
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digits()) return fail("malformed number");
      }
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail("malformed number");
      }
      return true;
    }
  }
}

bool JsonPull::finish() {
  if (!ok()) return false;
  skip_space();
  if (pos_ != text_.size()) return fail("text after the value");
  return true;
}

namespace {

// The places in a number's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
enum NumberAt : std::uint8_t { kMinus, kZero, kInteger, kDot, kFraction, kExponentMark, kExponentSign, kExponent };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number may end after these.
bool number_may_end(std::uint8_t at) { return at == kZero || at == kInteger || at == kFraction || at == kExponent; }

}  // namespace

bool JsonShapeCheck::fail(std::string message) {
  if (error_.empty()) error_ = "byte " + std::to_string(at_) + ": " + std::move(message);
  return false;
}

// The bytes a compact state is mostly made of (plain text and digits in runs up to the limit,
// the quotes, colons and commas around them, whole literals) are taken here; every other byte,
// and every fault, goes through `step`.
bool JsonShapeCheck::take(std::string_view piece) {
  const std::uint64_t piece_at = at_;
  const char* const begin = piece.data();
  const char* const end = begin + piece.size();
  const char* p = begin;
  const std::size_t max = limits_.max_token_bytes;
  while (p < end) {
    const char c = *p;
    switch (expect_) {
      case Expect::String:
        if (c == '"') {
          ++p;
          token_ = 0;
          if (key_) expect_ = Expect::Colon;
          else end_value();
          continue;
        }
        if (c != '\\' && static_cast<unsigned char>(c) >= 0x20 && token_ < max) {
          bool high = false;
          const std::size_t run =
              plain_json_run(std::string_view(p, std::min(static_cast<std::size_t>(end - p), max - token_)), high);
          p += run;
          token_ += run;
          continue;
        }
        break;
      case Expect::Colon:
        if (c != ':') break;
        ++p;
        expect_ = Expect::Value;
        continue;
      case Expect::Next:
        if (c != ',') break;
        ++p;
        expect_ = open_.back() == '{' ? Expect::Key : Expect::Value;
        continue;
      case Expect::FirstKey:
      case Expect::Key:
        if (c != '"' || members_.back() >= limits_.max_members) break;
        ++p;
        ++members_.back();
        expect_ = Expect::String;
        key_ = true;
        continue;
      case Expect::Value:
        if (c != '"' || open_.back() != '{') break;
        ++p;
        expect_ = Expect::String;
        key_ = false;
        continue;
      case Expect::Number:
        if (is_digit(c) && token_ < max && (number_ == kInteger || number_ == kFraction || number_ == kExponent)) {
          const char* const limit = p + std::min(static_cast<std::size_t>(end - p), max - token_);
          const char* const from = p;
          while (p < limit && is_digit(*p)) ++p;
          token_ += static_cast<std::size_t>(p - from);
          continue;
        }
        break;
      case Expect::Literal:
        if (static_cast<std::size_t>(end - p) < left_ || std::string_view(p, left_) != std::string_view(literal_, left_)) break;
        p += left_;
        end_value();
        continue;
      default: break;
    }
    at_ = piece_at + static_cast<std::uint64_t>(p - begin);
    if (step(c)) ++p;
    else if (!ok()) return false;
  }
  at_ = piece_at + static_cast<std::uint64_t>(p - begin);
  return ok();
}

bool JsonShapeCheck::finish() {
  if (!ok()) return false;
  switch (expect_) {
    case Expect::End: return true;
    case Expect::String:
    case Expect::Escape:
    case Expect::Hex: return fail("unterminated string");
    default: return fail("the text ends before its value does");
  }
}

bool JsonShapeCheck::grow_token() {
  if (++token_ <= limits_.max_token_bytes) return true;
  return fail(expect_ == Expect::Number ? "a number longer than " + std::to_string(limits_.max_token_bytes) + " bytes"
                                        : "a text longer than " + std::to_string(limits_.max_token_bytes) + " bytes");
}

bool JsonShapeCheck::step(char c) {
  switch (expect_) {
    case Expect::String: return string_byte(c);
    case Expect::Escape:
      if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) expect_ = Expect::String;
      else if (c == 'u') expect_ = Expect::Hex, left_ = 4;
      else return fail("unknown escape");
      return grow_token();
    case Expect::Hex:
      if (core::hex_digit_value(c) < 0) return fail("bad \\u escape");
      if (--left_ == 0) expect_ = Expect::String;
      return grow_token();
    case Expect::Number:
      if (number_byte(c)) return grow_token();
      if (!ok()) return false;
      if (!number_may_end(number_)) return fail("malformed number");
      // The byte after a number is looked at again, as what follows a value.
      end_value();
      return false;
    case Expect::Literal:
      if (c != *literal_) return fail("expected a value");
      ++literal_;
      return --left_ > 0 || end_value();
    default:
      if (is_space(c)) {
        if (++token_ <= limits_.max_token_bytes) return true;
        return fail("white space longer than " + std::to_string(limits_.max_token_bytes) + " bytes");
      }
      token_ = 0;
      return between_tokens(c);
  }
}

// A byte that is not white space where no token is under way.
bool JsonShapeCheck::between_tokens(char c) {
  switch (expect_) {
    case Expect::Root: return c == '{' ? open(c) : fail("expected '{'");
    case Expect::FirstValue:
      if (c == ']') return close(c);
      [[fallthrough]];
    case Expect::Value: return begin_value(c);
    case Expect::FirstKey:
      if (c == '}') return close(c);
      [[fallthrough]];
    case Expect::Key:
      if (c != '"') return fail("expected a key");
      if (!count_member()) return false;
      expect_ = Expect::String;
      key_ = true;
      return true;
    case Expect::Colon:
      if (c != ':') return fail("expected ':'");
      expect_ = Expect::Value;
      return true;
    case Expect::Next:
      if (c == ',') {
        expect_ = open_.back() == '{' ? Expect::Key : Expect::Value;
        return true;
      }
      if (c == '}' || c == ']') return close(c);
      return fail("expected ',' or the end of the object or array");
    default: return fail("text after the value");
  }
}

bool JsonShapeCheck::begin_value(char c) {
  if (open_.back() == '[' && !count_member()) return false;
  if (c == '{' || c == '[') return open(c);
  if (c == '"') {
    expect_ = Expect::String;
    key_ = false;
    return true;
  }
  if (c == '-' || is_digit(c)) {
    expect_ = Expect::Number;
    number_ = c == '-' ? kMinus : c == '0' ? kZero : kInteger;
    return grow_token();
  }
  static constexpr std::string_view kLiterals[] = {"true", "false", "null"};
  for (const std::string_view literal : kLiterals) {
    if (c != literal[0]) continue;
    expect_ = Expect::Literal;
    literal_ = literal.data() + 1;
    left_ = static_cast<std::uint8_t>(literal.size() - 1);
    return true;
  }
  return fail("expected a value");
}

bool JsonShapeCheck::string_byte(char c) {
  if (c == '"') {
    token_ = 0;
    if (!key_) return end_value();
    expect_ = Expect::Colon;
    return true;
  }
  if (c == '\\') expect_ = Expect::Escape;
  else if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
  return grow_token();
}

// Whether `c` goes on the number under way.
bool JsonShapeCheck::number_byte(char c) {
  const bool digit = is_digit(c);
  switch (number_) {
    case kMinus: return digit ? (number_ = c == '0' ? kZero : kInteger, true) : fail("malformed number");
    case kZero:
    case kInteger:
      if (digit && number_ == kInteger) return true;
      if (c == '.') return number_ = kDot, true;
      if (c == 'e' || c == 'E') return number_ = kExponentMark, true;
      return false;
    case kDot: return digit ? (number_ = kFraction, true) : fail("malformed number");
    case kFraction:
      if (digit) return true;
      if (c == 'e' || c == 'E') return number_ = kExponentMark, true;
      return false;
    case kExponentMark:
      if (c == '+' || c == '-') return number_ = kExponentSign, true;
      [[fallthrough]];
    case kExponentSign: return digit ? (number_ = kExponent, true) : fail("malformed number");
    default: return digit;
  }
}

bool JsonShapeCheck::open(char bracket) {
  if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return fail("nested too deep");
  open_.push_back(bracket);
  members_.push_back(0);
  expect_ = bracket == '{' ? Expect::FirstKey : Expect::FirstValue;
  return true;
}

bool JsonShapeCheck::close(char bracket) {
  if ((bracket == '}') != (open_.back() == '{')) return fail("expected ',' or the end of the object or array");
  open_.pop_back();
  members_.pop_back();
  return end_value();
}

bool JsonShapeCheck::end_value() {
  token_ = 0;
  expect_ = open_.empty() ? Expect::End : Expect::Next;
  return true;
}

bool JsonShapeCheck::count_member() {
  if (++members_.back() <= limits_.max_members) return true;
  return fail("more than " + std::to_string(limits_.max_members) + " members");
}

void append_json_string(std::string& out, std::string_view text) {
  // Most texts (ids, hashes, plain names) need no escape and no check: copied at once.
  bool high = false;
  if (plain_json_run(text, high) == text.size() && !high) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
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
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void append_json_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

JsonWriter& JsonWriter::open(char bracket) {
  value().push_back(bracket);
  first_.push_back(1);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  first_.pop_back();
  out_.push_back(bracket);
  return *this;
}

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
