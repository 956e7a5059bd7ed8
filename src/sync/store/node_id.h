#pragma once
// A drive node id held by value: the drive's ids (36-character UUIDs) fit inline, so the
// pair state's hundreds of thousands of ids cost no allocation each; a longer id (the
// server may send any text) moves to the heap. It reads, compares and hashes as its text.
#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/text.h"

namespace varnisk::sync {

// The one rule for a node id that goes into a request path or a record (a synced node, a
// pair's drive folder, a local copy's document): 1 to 64 bytes of 0-9, a-f, A-F and "-".
// An empty id never passes: "/api/v1/drive/nodes/{id}" would then name the listing.
inline constexpr std::size_t kMaxNodeIdBytes = 64;
inline bool is_valid_node_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxNodeIdBytes) return false;
  for (const char c : id) {
    if (c != '-' && core::hex_digit_value(c) < 0) return false;
  }
  return true;
}

// Anything that reads as a text, other than `Self`.
template <typename T, typename Self>
concept TextOtherThan = std::convertible_to<const T&, std::string_view> && !std::same_as<std::remove_cvref_t<T>, Self>;

// A text copied to the heap, its pointer and length kept in the first 16 bytes of a
// holder's byte storage (bytes keep the holder's alignment at one).
namespace heap_text {
inline void store(unsigned char* slot, std::string_view text) {
  char* data = new char[text.size()];
  std::memcpy(data, text.data(), text.size());
  const std::size_t size = text.size();
  std::memcpy(slot, &data, sizeof data);
  std::memcpy(slot + sizeof data, &size, sizeof size);
}
inline std::string_view load(const unsigned char* slot) noexcept {
  const char* data = nullptr;
  std::size_t size = 0;
  std::memcpy(&data, slot, sizeof data);
  std::memcpy(&size, slot + sizeof data, sizeof size);
  return {data, size};
}
inline void release(const unsigned char* slot) noexcept { delete[] load(slot).data(); }
}  // namespace heap_text

class NodeId {
 public:
  static constexpr std::size_t kInline = 39;

  NodeId() noexcept = default;
  template <TextOtherThan<NodeId> T>
  NodeId(const T& text) {  // NOLINT: ids convert from texts as freely as std::string does
    set(std::string_view(text));
  }
  NodeId(const NodeId& other) { set(other.view()); }
  NodeId(NodeId&& other) noexcept;
  NodeId& operator=(const NodeId& other);
  NodeId& operator=(NodeId&& other) noexcept;
  ~NodeId() { release(); }

  // Replaces the text; the heap is used only while the text is longer than kInline.
  void assign(std::string_view text);

  std::string_view view() const noexcept {
    return on_heap() ? heap_text::load(bytes_) : std::string_view(reinterpret_cast<const char*>(bytes_), size_);
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const NodeId& a, const NodeId& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  template <TextOtherThan<NodeId> T>
  friend bool operator==(const NodeId& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <TextOtherThan<NodeId> T>
  friend std::strong_ordering operator<=>(const NodeId& a, const T& b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const NodeId& id);

 private:
  static constexpr unsigned char kOnHeap = 0xFF;
  bool on_heap() const noexcept { return size_ == kOnHeap; }
  void set(std::string_view text);
  void release() noexcept;

  // Inline: the text's bytes and size_ its length. On the heap: a pointer and a length
  // copied into bytes_, and size_ kOnHeap. Byte storage keeps the alignment at one, so an
  // optional id or a neighbouring flag adds no padding.
  unsigned char bytes_[kInline] = {};
  unsigned char size_ = 0;
};

static_assert(sizeof(NodeId) == NodeId::kInline + 1);

inline NodeId::NodeId(NodeId&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  size_ = other.size_;
  other.size_ = 0;
}

inline NodeId& NodeId::operator=(const NodeId& other) {
  if (this != &other) assign(other.view());
  return *this;
}

inline NodeId& NodeId::operator=(NodeId&& other) noexcept {
  if (this == &other) return *this;
  release();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  size_ = other.size_;
  other.size_ = 0;
  return *this;
}

inline void NodeId::set(std::string_view text) {
  if (text.size() <= kInline) {
    if (!text.empty()) std::memmove(bytes_, text.data(), text.size());  // may be its own text
    size_ = static_cast<unsigned char>(text.size());
    return;
  }
  heap_text::store(bytes_, text);
  size_ = kOnHeap;
}

inline void NodeId::release() noexcept {
  if (on_heap()) heap_text::release(bytes_);
  size_ = 0;
}

inline void NodeId::assign(std::string_view text) {
  // The text may lie in this id's own heap block: copy it out before that is freed.
  if (on_heap() && text.data() >= view().data() && text.data() < view().data() + view().size()) {
    const std::string copy(text);
    release();
    set(copy);
    return;
  }
  release();
  set(text);
}

inline std::ostream& operator<<(std::ostream& out, const NodeId& id) { return out << id.view(); }

// Hash and equality that take NodeIds and texts alike, for lookups by text without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace varnisk::sync

template <>
struct std::hash<varnisk::sync::NodeId> {
  std::size_t operator()(const varnisk::sync::NodeId& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};
