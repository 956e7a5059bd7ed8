#pragma once
// An ordered red-black tree whose nodes live in chunks addressed by 32-bit index: a node's
// links take 16 bytes (left, right, parent with the colour in its top bit, and one word the
// tree's user may keep a small value in) where a standard tree node's take 32. An item
// never moves while it is in the tree, so pointers to it stay good across other insertions
// and erasures; an erased node's place is reused. Every operation is logarithmic whatever
// order the items come in.
//
// `KeyOf` gives a node's key (`key_of(node)`, from its item and, if it likes, its `aux`;
// it may hold state, given at construction); keys are ordered by `<`, and lookups take
// anything that compares with the key.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnisk::sync {

template <typename Item>
struct TreeNode {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t parent = 0;  // the top bit: red
  std::uint32_t aux = 0;     // the user's
  union {
    Item item;  // built and destroyed by the tree, only while the node is in it
  };
  TreeNode() noexcept {}
  ~TreeNode() {}
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
};

template <typename Item, typename KeyOf>
class CompactTree {
 public:
  using Index = std::uint32_t;
  using Node = TreeNode<Item>;
  static constexpr Index kEnd = 0;  // the sentinel: no node, and the place past the last

  CompactTree() = default;
  explicit CompactTree(KeyOf key_of) : key_of_(std::move(key_of)) {}
  CompactTree(CompactTree&& other) noexcept { swap(other); }
  CompactTree& operator=(CompactTree&& other) noexcept {
    if (this != &other) {
      CompactTree gone(std::move(*this));
      swap(other);
    }
    return *this;
  }
  CompactTree(const CompactTree&) = delete;
  CompactTree& operator=(const CompactTree&) = delete;
  ~CompactTree() {
    end_run();
    destroy_items();
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const KeyOf& key_of() const noexcept { return key_of_; }

  [[gnu::always_inline]] Node& node(Index at) noexcept { return locate(at); }
  [[gnu::always_inline]] const Node& node(Index at) const noexcept {
    return const_cast<CompactTree*>(this)->locate(at);
  }

  // One past the highest index handed out: every node's index is below it.
  Index place_limit() const noexcept { return used_; }
  Index first() const noexcept { return root_ == kEnd ? kEnd : leftmost(root_); }
  Index last() const noexcept { return last_; }
  // The node after `at`, or kEnd.
  Index next(Index at) const noexcept { return neighbour<kRight>(at); }
  // The node before `at`; before kEnd, the last.
  Index prev(Index at) const noexcept { return at == kEnd ? last() : neighbour<kLeft>(at); }

  // The first node whose key is not less than `key`, or kEnd.
  template <typename Key>
  Index lower_bound(const Key& key) const {
    Index at = root_;
    Index found = kEnd;
    while (at != kEnd) {
      if (key_of_(node(at)) < key) {
        at = right(at);
      } else {
        found = at;
        at = left(at);
      }
    }
    return found;
  }
  template <typename Key>
  Index find(const Key& key) const {
    const Index at = lower_bound(key);
    return at != kEnd && !(key < key_of_(node(at))) ? at : kEnd;
  }

  // Where an item with `key` goes when `hint` is a guess at the node that will follow it:
  // {the node to build it before, false}, or {the node that holds the key already, true}.
  template <typename Key>
  std::pair<Index, bool> position_for(Index hint, const Key& key) const {
    const Index before = hint == kEnd ? last_ : prev(hint);
    if ((before == kEnd || key_of_(node(before)) < key) && (hint == kEnd || key < key_of_(node(hint))))
      return {hint, false};
    const Index found = lower_bound(key);
    return {found, found != kEnd && !(key < key_of_(node(found)))};
  }

  // Builds an item just before `before` (kEnd: at the end). The caller keeps the order:
  // the item's key lies between the keys of the node before `before` and `before`'s.
  template <typename... Args>
  Index emplace_before(Index before, Args&&... args) {
    const Index added = take_node();
    Node& fresh = node(added);
    ::new (static_cast<void*>(&fresh.item)) Item(std::forward<Args>(args)...);
    fresh.aux = 0;
    link_before(before, added);
    return added;
  }

  // A run: items built in rising key order into an empty tree and linked all at once when the
  // run ends, in one pass over their places (consecutive, as a fresh tree hands them out), where
  // a red-black insertion each would rebalance the right edge at every step. While a run goes on
  // the tree answers only `size`, `empty`, `last` and `node`; `Run` ends it when it goes.
  class Run {
   public:
    explicit Run(CompactTree& tree) noexcept : tree_(tree) { tree_.begin_run(); }
    ~Run() { tree_.end_run(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    CompactTree& tree_;
  };
  // Builds the item after the last one when a run goes on and `key` follows the last key;
  // else builds nothing, ends the run and answers kEnd.
  template <typename Key, typename... Args>
  Index append_in_run(const Key& key, Args&&... args) {
    if (run_from_ == kEnd) return kEnd;
    if (last_ != kEnd && !(key_of_(node(last_)) < key)) {
      end_run();
      return kEnd;
    }
    const Index added = take_node();
    Node& fresh = node(added);
    ::new (static_cast<void*>(&fresh.item)) Item(std::forward<Args>(args)...);
    fresh.aux = 0;
    last_ = added;
    ++size_;
    return added;
  }

  // Takes the node out and destroys its item; answers the node after it.
  Index erase(Index at) {
    const Index after = next(at);
    unlink(at);
    node(at).item.~Item();
    give_back(at);
    return after;
  }

  void clear() noexcept {
    CompactTree gone(std::move(*this));
  }

  // Whether links, colours and order hold: parents match children, no red node has a red
  // child, every path down has as many black nodes, keys rise, and `last` is the last. For tests.
  bool holds_shape() const {
    if (root_ != kEnd && (red(root_) || parent(root_) != kEnd)) return false;
    std::size_t counted = 0;
    if (black_height(root_, counted) < 0 || counted != size_) return false;
    if (last_ != (root_ == kEnd ? kEnd : rightmost(root_))) return false;
    for (Index at = first(), after = kEnd; at != kEnd; at = after) {
      after = next(at);
      if (after != kEnd && !(key_of_(node(at)) < key_of_(node(after)))) return false;
    }
    return true;
  }

  void swap(CompactTree& other) noexcept {
    std::swap(chunks_, other.chunks_);
    std::swap(root_, other.root_);
    std::swap(size_, other.size_);
    std::swap(used_, other.used_);
    std::swap(free_, other.free_);
    std::swap(capacity_, other.capacity_);
    std::swap(last_, other.last_);
    std::swap(run_from_, other.run_from_);
    std::swap(key_of_, other.key_of_);
  }

 private:
  static constexpr std::uint32_t kRed = 0x80000000u;
  // Chunks grow from 16 nodes to 256 and stay there, so a small tree is small and a large
  // one leaves at most one chunk part-used.
  static constexpr std::uint32_t kFirstChunk = 16;
  static constexpr std::uint32_t kGrowingChunks = 5;  // 16 .. 256
  static constexpr std::uint32_t kLargestChunk = kFirstChunk << (kGrowingChunks - 1);
  static constexpr std::uint32_t kGrowingNodes = kFirstChunk * ((1u << kGrowingChunks) - 1);

  static constexpr std::uint32_t kFirstChunkBits = std::bit_width(kFirstChunk);

  static std::uint32_t chunk_size(std::size_t chunk) noexcept {
    return chunk < kGrowingChunks ? kFirstChunk << chunk : kLargestChunk;
  }
  [[gnu::always_inline]] Node& locate(Index at) noexcept {
    if (at < kGrowingNodes) {
      const std::uint32_t shifted = at + kFirstChunk;
      const std::uint32_t chunk = static_cast<std::uint32_t>(std::bit_width(shifted)) - kFirstChunkBits;
      return chunks_[chunk][shifted - (kFirstChunk << chunk)];
    }
    const std::uint32_t beyond = at - kGrowingNodes;
    return chunks_[kGrowingChunks + beyond / kLargestChunk][beyond % kLargestChunk];
  }

  Index left(Index at) const noexcept { return node(at).left; }
  Index right(Index at) const noexcept { return node(at).right; }
  Index parent(Index at) const noexcept { return node(at).parent & ~kRed; }
  bool red(Index at) const noexcept { return (node(at).parent & kRed) != 0; }
  void set_parent(Index at, Index up) noexcept { node(at).parent = (node(at).parent & kRed) | up; }
  void set_red(Index at, bool is_red) noexcept {
    node(at).parent = (node(at).parent & ~kRed) | (is_red ? kRed : 0);
  }
  Index leftmost(Index at) const noexcept { return outermost<kLeft>(at); }
  Index rightmost(Index at) const noexcept { return outermost<kRight>(at); }
  // The last node down from `at` going to `side` only.
  template <int side>
  Index outermost(Index at) const noexcept {
    while (child(at, side) != kEnd) at = child(at, side);
    return at;
  }
  // The next node in order towards `side`: the outermost one on the other side of the
  // subtree down that side, else the nearest node above that holds `at` on its other side.
  template <int side>
  Index neighbour(Index at) const noexcept {
    if (child(at, side) != kEnd) return outermost<1 - side>(child(at, side));
    Index up = parent(at);
    while (up != kEnd && at == child(up, side)) {
      at = up;
      up = parent(up);
    }
    return up;
  }

  // A free node: a reused one, or the next unused place (index 0 is the sentinel).
  Index take_node() {
    if (free_ != kEnd) {
      const Index reused = free_;
      free_ = node(reused).left;
      return reused;
    }
    if (used_ == 0) used_ = 1;
    if (used_ == UINT32_MAX / 2) throw std::bad_alloc();
    if (used_ >= capacity_) {
      const std::uint32_t added = chunk_size(chunks_.size());
      chunks_.push_back(std::make_unique<Node[]>(added));
      capacity_ += added;
    }
    return used_++;
  }
  void give_back(Index at) noexcept {
    node(at).left = free_;
    free_ = at;
  }
  // Only an empty tree without erased places hands out consecutive places.
  void begin_run() noexcept {
    if (size_ == 0 && free_ == kEnd) run_from_ = used_ == 0 ? 1 : used_;
  }
  void end_run() noexcept {
    if (run_from_ == kEnd) return;
    const Index from = run_from_;
    run_from_ = kEnd;
    if (used_ <= from) return;  // nothing built (a fresh tree hands out no place before its first)
    const int levels = std::bit_width(used_ - from);
    root_ = link_balanced(from, used_, kEnd, 0, levels - 1);
  }
  // Links places [from, to) as a subtree under `up` whose root halves them: every level is full
  // but the last, whose nodes are red (the root stays black), so each path down has as many
  // black nodes. Answers the subtree's root.
  Index link_balanced(Index from, Index to, Index up, int level, int red_level) noexcept {
    if (from == to) return kEnd;
    const Index middle = from + (to - from) / 2;
    node(middle).left = link_balanced(from, middle, middle, level + 1, red_level);
    node(middle).right = link_balanced(middle + 1, to, middle, level + 1, red_level);
    node(middle).parent = up | (level == red_level && level > 0 ? kRed : 0);
    return middle;
  }

  void destroy_items() noexcept {
    for (Index at = first(); at != kEnd; at = next(at)) node(at).item.~Item();
  }

  // Sides: kLeft and kRight; a rotation towards `side` lifts the child on the other side.
  static constexpr int kLeft = 0;
  static constexpr int kRight = 1;
  Index child(Index at, int side) const noexcept { return side == kLeft ? left(at) : right(at); }
  std::uint32_t& child_link(Index at, int side) noexcept { return side == kLeft ? node(at).left : node(at).right; }
  void rotate(Index at, int side) noexcept {
    const Index up = child(at, 1 - side);
    const Index moved = child(up, side);
    child_link(at, 1 - side) = moved;
    if (moved != kEnd) set_parent(moved, at);
    replace_child(at, up);
    child_link(up, side) = at;
    set_parent(at, up);
  }
  // `with` (perhaps the sentinel, whose links are never set) takes `at`'s place under `at`'s parent.
  void replace_child(Index at, Index with) noexcept {
    const Index up = parent(at);
    if (with != kEnd) set_parent(with, up);
    if (up == kEnd) {
      root_ = with;
    } else if (at == left(up)) {
      node(up).left = with;
    } else {
      node(up).right = with;
    }
  }

  void link_before(Index before, Index added) noexcept {
    Node& fresh = node(added);
    fresh.left = fresh.right = kEnd;
    fresh.parent = kRed;
    if (root_ == kEnd) {
      root_ = added;
    } else if (before == kEnd) {
      node(last_).right = added;
      set_parent(added, last_);
    } else if (left(before) == kEnd) {
      node(before).left = added;
      set_parent(added, before);
    } else {
      const Index below = rightmost(left(before));
      node(below).right = added;
      set_parent(added, below);
    }
    if (before == kEnd) last_ = added;
    ++size_;
    rebalance_after_insert(added);
  }

  void rebalance_after_insert(Index at) noexcept {
    while (at != root_ && red(parent(at))) {
      const Index up = parent(at);
      const Index grand = parent(up);
      const int side = up == left(grand) ? kLeft : kRight;
      const Index uncle = child(grand, 1 - side);
      if (is_red(uncle)) {
        set_red(up, false);
        set_red(uncle, false);
        set_red(grand, true);
        at = grand;
        continue;
      }
      if (at == child(up, 1 - side)) {
        at = up;
        rotate(at, side);
      }
      set_red(parent(at), false);
      set_red(grand, true);
      rotate(grand, 1 - side);
    }
    set_red(root_, false);
  }

  void unlink(Index at) noexcept {
    if (at == last_) last_ = prev(at);
    Index moved = at;  // the node that leaves its place
    bool removed_red = red(moved);
    Index child;
    Index child_parent;
    if (left(at) == kEnd || right(at) == kEnd) {
      child = left(at) == kEnd ? right(at) : left(at);
      child_parent = parent(at);
      replace_child(at, child);
    } else {
      moved = leftmost(right(at));
      removed_red = red(moved);
      child = right(moved);
      if (parent(moved) == at) {
        child_parent = moved;
      } else {
        child_parent = parent(moved);
        node(child_parent).left = child;
        if (child != kEnd) set_parent(child, child_parent);
        node(moved).right = right(at);
        set_parent(right(at), moved);
      }
      replace_child(at, moved);
      node(moved).left = left(at);
      set_parent(left(at), moved);
      set_red(moved, red(at));
    }
    --size_;
    if (!removed_red) rebalance_after_erase(child, child_parent);
  }
  // `at` (perhaps the sentinel, then under `up`) carries one black too many.
  void rebalance_after_erase(Index at, Index up) noexcept {
    while (at != root_ && !is_red(at)) {
      const int side = at == left(up) ? kLeft : kRight;
      Index sibling = child(up, 1 - side);
      if (red(sibling)) {
        set_red(sibling, false);
        set_red(up, true);
        rotate(up, side);
        sibling = child(up, 1 - side);
      }
      if (!is_red(left(sibling)) && !is_red(right(sibling))) {
        set_red(sibling, true);
        at = up;
        up = parent(at);
        continue;
      }
      if (!is_red(child(sibling, 1 - side))) {
        set_red(child(sibling, side), false);
        set_red(sibling, true);
        rotate(sibling, 1 - side);
        sibling = child(up, 1 - side);
      }
      set_red(sibling, red(up));
      set_red(up, false);
      set_red(child(sibling, 1 - side), false);
      rotate(up, side);
      at = root_;
    }
    if (at != kEnd) set_red(at, false);
  }
  bool is_red(Index at) const noexcept { return at != kEnd && red(at); }
  // Black nodes on each path down from `at`, or -1 when the paths differ or links break.
  int black_height(Index at, std::size_t& counted) const {
    if (at == kEnd) return 0;
    ++counted;
    for (const Index child : {left(at), right(at)}) {
      if (child == kEnd) continue;
      if (parent(child) != at || (red(at) && red(child))) return -1;
    }
    const int below_left = black_height(left(at), counted);
    const int below_right = black_height(right(at), counted);
    if (below_left < 0 || below_left != below_right) return -1;
    return below_left + (red(at) ? 0 : 1);
  }

  std::vector<std::unique_ptr<Node[]>> chunks_;
  Index root_ = kEnd;
  Index last_ = kEnd;  // the rightmost node, kept for appends
  std::size_t size_ = 0;
  Index used_ = 0;  // places handed out so far, the sentinel's included
  Index free_ = kEnd;  // erased nodes, chained through `left`
  Index capacity_ = 0;  // places in the chunks
  Index run_from_ = kEnd;  // the first place of the run going on, if any
  [[no_unique_address]] KeyOf key_of_{};
};

// What iterating a tree shows: a map-like entry of a key and a reference to the value, both
// into the node.
template <typename Key, typename Value>
struct TreeEntry {
  Key first;
  Value& second;
  // A copy as a standard map's element, as when a test copies the tree into one.
  template <typename K, typename V>
  operator std::pair<K, V>() const {  // NOLINT: as a map's element
    return {K(first), V(second)};
  }
};

// A bidirectional iterator over a `CompactTree` (`TreePtr`: a pointer to a tree, const for a
// const_iterator) that shows each node as `Show{}(tree, node)`, a `TreeEntry`. It stays good while
// other nodes come and go, as a standard map's does.
template <typename TreePtr, typename Show>
class TreeIterator {
  using Index = std::uint32_t;
  using TreeRef = decltype(*std::declval<TreePtr>());
  using NodeRef = decltype(std::declval<TreePtr>()->node(Index{}));

 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using value_type = std::invoke_result_t<Show, TreeRef, NodeRef>;
  using reference = value_type;
  struct Arrow {
    value_type entry;
    const value_type* operator->() const noexcept { return &entry; }
  };

  TreeIterator() = default;
  TreeIterator(TreePtr tree, Index at) : tree_(tree), at_(at) {}
  // As a map's iterator turns into its const_iterator.
  template <typename OtherPtr>
    requires(!std::is_same_v<OtherPtr, TreePtr> && std::is_convertible_v<TreePtr, OtherPtr>)
  operator TreeIterator<OtherPtr, Show>() const noexcept {  // NOLINT: as a map's
    return {tree_, at_};
  }

  value_type operator*() const noexcept { return Show{}(*tree_, tree_->node(at_)); }
  Arrow operator->() const noexcept { return {**this}; }
  TreeIterator& operator++() noexcept {
    at_ = tree_->next(at_);
    return *this;
  }
  TreeIterator operator++(int) noexcept {
    TreeIterator was = *this;
    ++*this;
    return was;
  }
  TreeIterator& operator--() noexcept {
    at_ = tree_->prev(at_);
    return *this;
  }
  TreeIterator operator--(int) noexcept {
    TreeIterator was = *this;
    --*this;
    return was;
  }
  friend bool operator==(const TreeIterator& a, const TreeIterator& b) noexcept { return a.at_ == b.at_; }
  Index index() const noexcept { return at_; }

 private:
  TreePtr tree_ = nullptr;
  Index at_ = 0;
};

}  // namespace varnisk::sync
