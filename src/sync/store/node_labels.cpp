/*
 * Turns each kind and role into a one-byte index into a fixed table, or into a marker saying the
 * text lies in the heap block. Construction, copying and the setters go through assign, which
 * builds a new block before dropping the old; moves hand the block over instead. The readers
 * return views into the tables or the block, so a view of block text is good only until the object
 * changes.
 */
#include "sync/store/node_labels.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "sync/store/inline_text.h"

namespace varnisk::sync {
namespace {

// A text's position is its stored code, so "folder" must stay at index 1, which is_folder compares
// with, and the empty text at 0, the default.
constexpr std::array<std::string_view, 3> kKinds{"", "folder", "file"};
constexpr std::array<std::string_view, 4> kRoles{"", "manager", "editor", "viewer"};

template <std::size_t N>
unsigned char code_of(const std::array<std::string_view, N>& known, std::string_view text, unsigned char none) {
  for (std::size_t i = 0; i < N; ++i)
    if (known[i] == text) return static_cast<unsigned char>(i);
  return none;
}

// A block's text: the three texts' lengths, then their bytes (kind, role, trash time).
constexpr std::size_t kHeader = 3 * sizeof(std::size_t);

std::size_t length_at(std::string_view block, unsigned which) noexcept {
  std::size_t size = 0;
  // Copied bytewise because the block's text need not be aligned for a size_t.
  std::memcpy(&size, block.data() + which * sizeof size, sizeof size);
  return size;
}

}  // namespace

NodeLabels::NodeLabels(std::string_view kind, std::optional<std::string_view> trashed_at, std::string_view role) {
  assign(kind, trashed_at, role);
}
NodeLabels::NodeLabels(const NodeLabels& other) { assign(other.kind(), other.trashed_at(), other.role()); }
NodeLabels::NodeLabels(NodeLabels&& other) noexcept { take(other); }
NodeLabels& NodeLabels::operator=(const NodeLabels& other) {
  if (this != &other) assign(other.kind(), other.trashed_at(), other.role());
  return *this;
}
NodeLabels& NodeLabels::operator=(NodeLabels&& other) noexcept {
  if (this == &other) return *this;
  release();
  take(other);
  return *this;
}

std::string_view NodeLabels::kind() const noexcept { return kind_ == kInBlock ? block_text(0) : kKinds[kind_]; }
std::string_view NodeLabels::role() const noexcept { return role_ == kInBlock ? block_text(1) : kRoles[role_]; }
std::optional<std::string_view> NodeLabels::trashed_at() const noexcept {
  if (!trashed_) return std::nullopt;
  return block_text(2);
}

void NodeLabels::assign(std::string_view kind, std::optional<std::string_view> trashed_at, std::string_view role) {
  const unsigned char kind_code = code_of(kKinds, kind, kInBlock);
  const unsigned char role_code = code_of(kRoles, role, kInBlock);
  std::string block;  // copied out before the old block goes, as the texts may lie in it
  if (kind_code == kInBlock || role_code == kInBlock || trashed_at) {
    // All three texts go in once one needs the block, even those that also have a code.
    const std::string_view texts[3] = {kind, role, trashed_at.value_or(std::string_view())};
    block.resize(kHeader);
    for (unsigned i = 0; i < 3; ++i) {
      const std::size_t size = texts[i].size();
      std::memcpy(block.data() + i * sizeof size, &size, sizeof size);
      block.append(texts[i]);
    }
  }
  // Must precede the new codes: has_block reads the old ones to tell whether there is a block to
  // free.
  release();
  kind_ = kind_code;
  role_ = role_code;
  trashed_ = trashed_at ? 1 : 0;
  if (!block.empty()) heap_text::store(block_, block);
}

bool NodeLabels::has_block() const noexcept { return kind_ == kInBlock || role_ == kInBlock || trashed_ != 0; }

std::string_view NodeLabels::block_text(unsigned which) const noexcept {
  const std::string_view block = heap_text::load(block_);
  std::size_t offset = kHeader;
  // With 8-byte lengths, "folder", "editor" and a trash time put the time at 24 + 6 + 6 = 36.
  for (unsigned i = 0; i < which; ++i) offset += length_at(block, i);
  return block.substr(offset, length_at(block, which));
}

void NodeLabels::take(NodeLabels& other) noexcept {
  kind_ = other.kind_;
  role_ = other.role_;
  trashed_ = other.trashed_;
  std::memcpy(block_, other.block_, sizeof block_);
  // Zero codes make has_block false for the source, so the block keeps one owner.
  other.kind_ = other.role_ = other.trashed_ = 0;
}

void NodeLabels::release() noexcept {
  if (has_block()) heap_text::release(block_);
}

}  // namespace varnisk::sync
