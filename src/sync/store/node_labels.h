#pragma once
// A drive node's kind, role and trash time in 11 bytes. Nearly every node has a usual kind
// ("folder", "file") and role (none, "manager", "editor", "viewer") and is not in the
// trash: those are a byte each. Any other kind or role, and a trash time, go to one heap
// block the three share, which most nodes never need. Reads as the texts it stands for.
#include <optional>
#include <string_view>

namespace varnisk::sync {

class NodeLabels {
 public:
  NodeLabels() noexcept = default;  // no kind, no role, not in the trash
  NodeLabels(std::string_view kind, std::optional<std::string_view> trashed_at, std::string_view role);
  NodeLabels(const NodeLabels& other);
  NodeLabels(NodeLabels&& other) noexcept;
  NodeLabels& operator=(const NodeLabels& other);
  NodeLabels& operator=(NodeLabels&& other) noexcept;
  ~NodeLabels() { release(); }

  std::string_view kind() const noexcept;
  std::string_view role() const noexcept;
  std::optional<std::string_view> trashed_at() const noexcept;
  bool is_folder() const noexcept { return kind_ == kFolder; }

  void set_kind(std::string_view kind) { assign(kind, trashed_at(), role()); }
  void set_role(std::string_view role) { assign(kind(), trashed_at(), role); }
  void set_trashed_at(std::optional<std::string_view> trashed_at) { assign(kind(), trashed_at, role()); }

  friend bool operator==(const NodeLabels& a, const NodeLabels& b) noexcept {
    return a.kind() == b.kind() && a.role() == b.role() && a.trashed_at() == b.trashed_at();
  }

 private:
  static constexpr unsigned char kFolder = 1;   // the code of "folder"
  static constexpr unsigned char kInBlock = 0xFF;  // the text is in the block

  // The arguments may lie in this object's own block: the new block is made before the
  // old one goes.
  void assign(std::string_view kind, std::optional<std::string_view> trashed_at, std::string_view role);
  bool has_block() const noexcept;
  std::string_view block_text(unsigned which) const noexcept;  // 0 kind, 1 role, 2 trash time
  void take(NodeLabels& other) noexcept;  // leaves `other` empty
  void release() noexcept;

  unsigned char kind_ = 0;     // a code, or kInBlock
  unsigned char role_ = 0;     // a code, or kInBlock
  unsigned char trashed_ = 0;  // 1: the trash time is in the block
  unsigned char block_[8] = {};  // the block's address (`heap_text`), when a text is in it
};
static_assert(sizeof(NodeLabels) == 11 && alignof(NodeLabels) == 1);

}  // namespace varnisk::sync
