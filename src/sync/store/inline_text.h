#pragma once
// A text held by value: up to `Inline` bytes in the object itself, a longer one on the heap.
// The pair state holds hundreds of thousands of short texts (ids, names, kinds), so each
// costs no allocation and no more bytes than it needs. It reads, compares and hashes as its
// text.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace varnisk::sync {

// Anything that reads as a text, other than `Self`.
template <typename T, typename Self>
concept TextOtherThan = std::convertible_to<const T&, std::string_view> && !std::same_as<std::remove_cvref_t<T>, Self>;

// A text copied to the heap behind its length; the holder keeps only the pointer, in the
// first 8 bytes of its byte storage (bytes keep the holder's alignment at one).
namespace heap_text {
inline void store(unsigned char* slot, std::string_view text) {
  const std::size_t size = text.size();
  char* block = new char[sizeof size + size];
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), size);
  std::memcpy(slot, &block, sizeof block);
}
inline const char* block_of(const unsigned char* slot) noexcept {
  const char* block = nullptr;
  std::memcpy(&block, slot, sizeof block);
  return block;
}
inline std::string_view load(const unsigned char* slot) noexcept {
  const char* block = block_of(slot);
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, size};
}
inline void release(const unsigned char* slot) noexcept { delete[] block_of(slot); }
}  // namespace heap_text

// A text in `N` bytes and a tag byte: inline when it fits (the tag its length), else on the
// heap (the tag kOnHeap). Holders keep both as bytes, so their alignment stays at one; a
// holder may give the tag values above N and below kOnHeap meanings of its own.
namespace inline_text {
inline constexpr unsigned char kOnHeap = 0xFF;

template <std::size_t N>
void store(unsigned char (&bytes)[N], unsigned char& tag, std::string_view text) {
  static_assert(N >= sizeof(char*) && N < kOnHeap);
  if (text.size() <= N) {
    if (!text.empty()) std::memmove(bytes, text.data(), text.size());  // may be its own text
    tag = static_cast<unsigned char>(text.size());
    return;
  }
  heap_text::store(bytes, text);
  tag = kOnHeap;
}
template <std::size_t N>
std::string_view load(const unsigned char (&bytes)[N], unsigned char tag) noexcept {
  return tag == kOnHeap ? heap_text::load(bytes) : std::string_view(reinterpret_cast<const char*>(bytes), tag);
}
inline void release(const unsigned char* bytes, unsigned char& tag) noexcept {
  if (tag == kOnHeap) heap_text::release(bytes);
  tag = 0;
}
}  // namespace inline_text

template <std::size_t Inline>
class InlineText {
  static_assert(Inline >= sizeof(char*) && Inline < inline_text::kOnHeap);

 public:
  static constexpr std::size_t kInline = Inline;

  InlineText() noexcept = default;
  template <TextOtherThan<InlineText> T>
  InlineText(const T& text) {  // NOLINT: converts from texts as freely as std::string does
    set(std::string_view(text));
  }
  InlineText(const InlineText& other) { set(other.view()); }
  InlineText(InlineText&& other) noexcept { take(other); }
  InlineText& operator=(const InlineText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
  }
  ~InlineText() { release(); }

  // Replaces the text; the heap is used only while the text is longer than kInline.
  void assign(std::string_view text) {
    // The text may lie in this object's own heap block: copy it out before that is freed.
    if (on_heap() && text.data() >= view().data() && text.data() < view().data() + view().size()) {
      const std::string copy(text);
      release();
      set(copy);
      return;
    }
    release();
    set(text);
  }

  std::string_view view() const noexcept { return inline_text::load(bytes_, size_); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const InlineText& a, const InlineText& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const InlineText& a, const InlineText& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  template <TextOtherThan<InlineText> T>
  friend bool operator==(const InlineText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <TextOtherThan<InlineText> T>
  friend std::strong_ordering operator<=>(const InlineText& a, const T& b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const InlineText& text) { return out << text.view(); }

 private:
  bool on_heap() const noexcept { return size_ == inline_text::kOnHeap; }

  void set(std::string_view text) { inline_text::store(bytes_, size_, text); }
  void take(InlineText& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  void release() noexcept { inline_text::release(bytes_, size_); }

  // Inline: the text's bytes and size_ its length. On the heap: the block's pointer copied
  // into bytes_, and size_ kOnHeap. Byte storage keeps the alignment at one, so an optional
  // text or a neighbouring flag adds no padding.
  unsigned char bytes_[kInline] = {};
  unsigned char size_ = 0;
};

}  // namespace varnisk::sync

template <std::size_t Inline>
struct std::hash<varnisk::sync::InlineText<Inline>> {
  std::size_t operator()(const varnisk::sync::InlineText<Inline>& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
