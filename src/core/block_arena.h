#pragma once
// A memory resource that hands out memory from blocks of one size and gives it all back
// when it goes away; nothing is freed one by one. For large maps that live for one task
// and are dropped as a whole: no allocation per entry, and at most one block unused.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace varnisk::core {

class BlockArena final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kDefaultBlock = 64 * 1024;
  explicit BlockArena(std::size_t block_size = kDefaultBlock) : block_size_(block_size) {}
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    bytes = std::max<std::size_t>(bytes, 1);
    if (void* at = take(bytes, alignment)) return at;
    const std::size_t size = bytes + alignment;
    if (size > block_size_ / 4) {
      // A large piece gets a block of its own; the newest block stays in use.
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
      void* at = blocks_.back().get();
      std::size_t room = size;
      return std::align(alignment, bytes, at, room);
    }
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_));
    next_ = blocks_.back().get();
    left_ = block_size_;
    return take(bytes, alignment);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  // From the newest block, or null when it has no room.
  void* take(std::size_t bytes, std::size_t alignment) {
    void* at = std::align(alignment, bytes, next_, left_);
    if (!at) return nullptr;
    next_ = static_cast<std::byte*>(at) + bytes;
    left_ -= bytes;
    return at;
  }

  std::size_t block_size_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  void* next_ = nullptr;  // the free part of the newest block
  std::size_t left_ = 0;
};

}  // namespace varnisk::core
