#pragma once
// A drive node id held by value, and the other short texts of a drive node.
#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/short_hash.h"
#include "core/text.h"
#include "sync/store/inline_text.h"
#include "sync/store/lower_hex.h"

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

class NodeId;

// A node id's text, written out for reading in place: an id in its 16-byte form has no
// text to point at. Any other form is viewed in the id's own bytes, so this lives no
// longer than the id, and neither hands out a view from a temporary.
class IdText {
 public:
  std::string_view view() const& noexcept { return uuid_ ? std::string_view(digits_, sizeof digits_) : other_; }
  std::string_view view() const&& = delete;

 private:
  friend class NodeId;
  IdText() noexcept = default;
  char digits_[36];
  bool uuid_ = false;
  std::string_view other_;
};

// A drive node id held by value in 17 bytes. The drive's ids are UUIDs in canonical
// lower-case text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"): such a text is held as its 16
// bytes, any other text (the server may send anything) as that exact text, inline up to
// 16 bytes and on the heap beyond. It reads back, compares, orders and hashes as its text,
// whatever the form, so orders and files keyed by ids are the texts'.
class NodeId {
 public:
  static constexpr std::size_t kUuidSize = 36;

  NodeId() noexcept = default;
  template <TextOtherThan<NodeId> T>
  NodeId(const T& text) {  // NOLINT: converts from texts as freely as std::string does
    set(std::string_view(text));
  }
  NodeId(const NodeId& other);
  NodeId(NodeId&& other) noexcept { take(other); }
  NodeId& operator=(const NodeId& other) {
    if (this != &other) *this = NodeId(other);
    return *this;
  }
  NodeId& operator=(NodeId&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
  }
  ~NodeId() { release(); }

  // Replaces the text, which may be this id's own.
  void assign(std::string_view text) { *this = NodeId(text); }

  bool empty() const noexcept { return tag_ == 0; }
  // Held as the 16 bytes of a canonical lower-case UUID.
  bool is_uuid() const noexcept { return tag_ == kUuid; }
  std::size_t size() const noexcept { return is_uuid() ? kUuidSize : other_text().size(); }
  // The text, to read while this id lives.
  IdText text() const& noexcept;
  IdText text() const&& = delete;
  std::string str() const;
  // Appends the text to `out` without a temporary.
  void append_to(std::string& out) const;
  // The bytes the id is held as (a UUID's 16, any other text itself): with `is_uuid()`, they
  // tell ids apart as their texts do, without spelling a UUID out.
  std::string_view held_bytes() const noexcept {
    return is_uuid() ? std::string_view(reinterpret_cast<const char*>(bytes_), kUuidBytes) : other_text();
  }

  friend bool operator==(const NodeId& a, const NodeId& b) noexcept;
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept;
  template <TextOtherThan<NodeId> T>
  friend bool operator==(const NodeId& a, const T& b) noexcept {
    const std::string_view text(b);
    return a.size() == text.size() && a.compare(text) == 0;
  }
  template <TextOtherThan<NodeId> T>
  friend std::strong_ordering operator<=>(const NodeId& a, const T& b) noexcept {
    return a.compare(std::string_view(b)) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const NodeId& id) {
    const IdText text = id.text();
    return out << text.view();
  }

 private:
  static constexpr std::size_t kUuidBytes = 16;
  static constexpr unsigned char kUuid = 0xFE;  // a tag no inline text of 16 bytes takes
  static_assert(kUuid > kUuidBytes && kUuid < inline_text::kOnHeap);

  int compare(std::string_view other) const noexcept {
    const IdText mine = text();
    return mine.view().compare(other);
  }
  std::string_view other_text() const noexcept { return inline_text::load(bytes_, tag_); }
  void write_uuid(char* out) const noexcept;
  void set(std::string_view text);
  void take(NodeId& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    tag_ = other.tag_;
    other.tag_ = 0;
  }
  void release() noexcept {
    if (tag_ != kUuid) inline_text::release(bytes_, tag_);
    tag_ = 0;
  }

  // kUuid: the UUID's 16 bytes. Otherwise the text as `inline_text` holds it.
  unsigned char bytes_[kUuidBytes] = {};
  unsigned char tag_ = 0;
};

static_assert(sizeof(NodeId) == 17 && alignof(NodeId) == 1);

namespace node_id_detail {

// Where the UUID text's digit groups start and how many bytes each holds; a dash follows
// every group but the last.
struct UuidGroup {
  std::size_t at, bytes;
};
inline constexpr UuidGroup kUuidGroups[] = {{0, 4}, {9, 2}, {14, 2}, {19, 2}, {24, 6}};

// The 16 bytes of a canonical lower-case UUID text; false for any other text.
inline bool decode_uuid(std::string_view text, unsigned char* out) {
  if (text.size() != NodeId::kUuidSize) return false;
  const char* in = text.data();
  if (in[8] != '-' || in[13] != '-' || in[18] != '-' || in[23] != '-') return false;
  // The groups' digits without the dashes, decoded together; copies of fixed sizes, each a
  // move or two of a register where a loop over the groups would call memmove.
  char digits[32];
  std::memcpy(digits, in, 8);
  std::memcpy(digits + 8, in + 9, 4);
  std::memcpy(digits + 12, in + 14, 4);
  std::memcpy(digits + 16, in + 19, 4);
  std::memcpy(digits + 20, in + 24, 12);
  return lower_hex::decode({digits, sizeof digits}, out);
}
static_assert(kUuidGroups[1].at == 9 && kUuidGroups[2].at == 14 && kUuidGroups[3].at == 19 && kUuidGroups[4].at == 24 &&
              kUuidGroups[4].bytes == 6);

}  // namespace node_id_detail

inline NodeId::NodeId(const NodeId& other) {
  if (other.is_uuid()) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    tag_ = kUuid;
  } else {
    inline_text::store(bytes_, tag_, other.other_text());
  }
}

inline void NodeId::set(std::string_view text) {
  if (node_id_detail::decode_uuid(text, bytes_)) {
    tag_ = kUuid;
    return;
  }
  inline_text::store(bytes_, tag_, text);
}

inline void NodeId::write_uuid(char* out) const noexcept {
  const unsigned char* bytes = bytes_;
  for (const auto& group : node_id_detail::kUuidGroups) {
    if (group.at > 0) out[group.at - 1] = '-';
    core::write_lower_hex({bytes, group.bytes}, out + group.at);
    bytes += group.bytes;
  }
}

inline IdText NodeId::text() const& noexcept {
  IdText out;
  out.uuid_ = is_uuid();
  if (out.uuid_) write_uuid(out.digits_);
  else out.other_ = other_text();
  return out;
}

inline std::string NodeId::str() const {
  std::string out;
  append_to(out);
  return out;
}

inline void NodeId::append_to(std::string& out) const {
  if (!is_uuid()) {
    out.append(other_text());
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + kUuidSize);
  write_uuid(out.data() + at);
}

// Equal texts always take the same form (and an inline text's tag is its length).
inline bool operator==(const NodeId& a, const NodeId& b) noexcept {
  if (a.tag_ != b.tag_) return false;
  if (a.is_uuid()) return std::memcmp(a.bytes_, b.bytes_, NodeId::kUuidBytes) == 0;
  return a.other_text() == b.other_text();
}

// Two UUIDs order by their bytes as their texts do: each byte is two of the text's digits,
// lower-case hex digits order as their values ('0'-'9' before 'a'-'f'), and the dashes
// stand at the same places in both texts, so the first byte that differs holds the first
// digit that differs.
inline std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
  if (a.is_uuid() && b.is_uuid()) return std::memcmp(a.bytes_, b.bytes_, NodeId::kUuidBytes) <=> 0;
  const IdText text = b.text();
  return a.compare(text.view()) <=> 0;
}

// Hash that takes node ids and texts alike, for lookups by text without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  template <std::same_as<NodeId> Id>
  std::size_t operator()(const Id& id) const noexcept {
    const IdText text = id.text();
    return (*this)(text.view());
  }
};

// Short texts of a drive node (its name): the usual ones fit inline.
using ShortText = InlineText<15>;
static_assert(sizeof(ShortText) == 16);

}  // namespace varnisk::sync

template <>
struct std::hash<varnisk::sync::NodeId> {
  std::size_t operator()(const varnisk::sync::NodeId& id) const noexcept { return varnisk::sync::TextHash{}(id); }
};

namespace varnisk::sync {

// Hash of a node id by the bytes it is held as, for maps keyed by ids alone (no lookup by text):
// a UUID is hashed without spelling it out.
struct HeldIdHash {
  std::size_t operator()(const NodeId& id) const noexcept {
    return std::hash<std::string_view>{}(id.held_bytes()) ^ static_cast<std::size_t>(id.is_uuid());
  }
};

// Values by node ids held elsewhere (in nodes or base entries that outlive the map), each
// key a reference to its id rather than a copy.
template <typename Value>
using ByHeldNodeId = std::unordered_map<std::reference_wrapper<const NodeId>, Value, HeldIdHash, std::equal_to<NodeId>>;

}  // namespace varnisk::sync
