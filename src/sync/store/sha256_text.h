#pragma once
// A SHA-256 as the pair state spells it, held by value: the usual form (64 lower-case hex
// digits) as its 32 bytes, any other text (a server may report anything) as that exact
// text, and the empty text as none. It reads, compares and writes as the text it stands
// for, so the state file's bytes never change.
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "core/short_hash.h"
#include "sync/store/inline_text.h"
#include "sync/store/lower_hex.h"

namespace varnisk::sync {

class Sha256Text {
 public:
  static constexpr std::size_t kHexSize = 64;

  Sha256Text() noexcept = default;
  template <TextOtherThan<Sha256Text> T>
  Sha256Text(const T& text) {  // NOLINT: converts from texts as freely as std::string does
    set(std::string_view(text));
  }
  Sha256Text(const Sha256Text& other);
  Sha256Text(Sha256Text&& other) noexcept;
  Sha256Text& operator=(const Sha256Text& other);
  Sha256Text& operator=(Sha256Text&& other) noexcept;
  ~Sha256Text() { release(); }

  void assign(std::string_view text);

  bool empty() const noexcept { return kind_ == kNone; }
  // Held as the 32 bytes of 64 lower-case hex digits.
  bool is_digest() const noexcept { return kind_ == kDigest; }
  // The text's length.
  std::size_t size() const noexcept;
  std::string str() const;
  // Appends the text to `out` without a temporary.
  void append_to(std::string& out) const;
  // The bytes the text is held as (a digest's 32, any other text itself): with `is_digest()`,
  // they tell texts apart as the texts do, without spelling a digest out.
  std::string_view held_bytes() const noexcept {
    if (kind_ == kNone) return {};
    return is_digest() ? std::string_view(reinterpret_cast<const char*>(bytes_), sizeof bytes_) : other_text();
  }

  friend bool operator==(const Sha256Text& a, const Sha256Text& b) noexcept;
  template <TextOtherThan<Sha256Text> T>
  friend bool operator==(const Sha256Text& a, const T& b) noexcept {
    return a.equals(std::string_view(b));
  }
  friend std::ostream& operator<<(std::ostream& out, const Sha256Text& sha);

 private:
  enum : unsigned char { kNone, kDigest, kOther };
  bool equals(std::string_view text) const noexcept;
  std::string_view other_text() const noexcept;
  void set(std::string_view text);
  void release() noexcept;

  // kDigest: the 32 bytes. kOther: a pointer and a length to the text on the heap.
  unsigned char bytes_[32] = {};
  unsigned char kind_ = kNone;
};

static_assert(sizeof(Sha256Text) == 33);

namespace sha256_text_detail {

// The 32 bytes of exactly 64 lower-case hex digits; false for any other text.
inline bool decode_digest(std::string_view text, unsigned char (&out)[32]) {
  return text.size() == Sha256Text::kHexSize && lower_hex::decode(text, out);
}

inline void encode_digest(const unsigned char (&bytes)[32], char* out) { core::write_lower_hex(bytes, out); }

}  // namespace sha256_text_detail

inline Sha256Text::Sha256Text(const Sha256Text& other) {
  if (other.kind_ == kOther) set(other.other_text());
  else {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    kind_ = other.kind_;
  }
}

inline Sha256Text::Sha256Text(Sha256Text&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  kind_ = other.kind_;
  other.kind_ = kNone;
}

inline Sha256Text& Sha256Text::operator=(const Sha256Text& other) {
  if (this != &other) *this = Sha256Text(other);
  return *this;
}

inline Sha256Text& Sha256Text::operator=(Sha256Text&& other) noexcept {
  if (this == &other) return *this;
  release();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  kind_ = other.kind_;
  other.kind_ = kNone;
  return *this;
}

inline void Sha256Text::assign(std::string_view text) { *this = Sha256Text(text); }

inline void Sha256Text::set(std::string_view text) {
  if (text.empty()) return;
  if (sha256_text_detail::decode_digest(text, bytes_)) {
    kind_ = kDigest;
    return;
  }
  heap_text::store(bytes_, text);
  kind_ = kOther;
}

inline void Sha256Text::release() noexcept {
  if (kind_ == kOther) heap_text::release(bytes_);
  kind_ = kNone;
}

inline std::string_view Sha256Text::other_text() const noexcept { return heap_text::load(bytes_); }

inline std::size_t Sha256Text::size() const noexcept {
  switch (kind_) {
    case kNone: return 0;
    case kDigest: return kHexSize;
    default: return other_text().size();
  }
}

inline std::string Sha256Text::str() const {
  std::string out;
  append_to(out);
  return out;
}

inline void Sha256Text::append_to(std::string& out) const {
  if (kind_ == kOther) {
    out.append(other_text());
  } else if (kind_ == kDigest) {
    const std::size_t at = out.size();
    out.resize(at + kHexSize);
    sha256_text_detail::encode_digest(bytes_, out.data() + at);
  }
}

inline bool Sha256Text::equals(std::string_view text) const noexcept {
  switch (kind_) {
    case kNone: return text.empty();
    case kOther: return other_text() == text;
    default: {
      char hex[kHexSize];
      sha256_text_detail::encode_digest(bytes_, hex);
      return text == std::string_view(hex, kHexSize);
    }
  }
}

// Equal texts always take the same form, so the forms can be compared directly.
inline bool operator==(const Sha256Text& a, const Sha256Text& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == Sha256Text::kDigest) return std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
  return a.kind_ == Sha256Text::kNone || a.other_text() == b.other_text();
}

inline std::ostream& operator<<(std::ostream& out, const Sha256Text& sha) { return out << sha.str(); }

}  // namespace varnisk::sync
