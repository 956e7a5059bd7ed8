#pragma once
// Texts kept until the store goes, each named by a 4-byte handle instead of an 8-byte pointer
// and its length: the names of a `PathTable`, which holds each path's last name once. Texts
// live in blocks of 64 KiB (one longer than half of that in a block of its own), each after
// its length in 1 to 5 bytes; nothing is freed one by one and a text never moves. Handles run
// out at 65,536 blocks (4 GiB of short texts): `keep` then throws std::bad_alloc, as an
// allocation would.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace varnisk::sync {

class KeyStore {
 public:
  using Handle = std::uint32_t;

  KeyStore() = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  Handle keep(std::string_view text) {
    const std::size_t size = length_bytes(text.size()) + text.size();
    if (size > kBlock / 2) return write(add_block(size), 0, text);
    if (size > left_) {
      filling_ = add_block(kBlock);
      used_ = 0;
      left_ = kBlock;
    }
    const Handle handle = write(filling_, used_, text);
    used_ += size;
    left_ -= size;
    return handle;
  }

  [[gnu::always_inline]] std::string_view text(Handle handle) const noexcept {
    const auto* at = reinterpret_cast<const unsigned char*>(blocks_[handle >> kOffsetBits].get()) +
                     (handle & (kBlock - 1));
    std::size_t size = *at++;
    if (size >= 0x80) size = read_long_length(size, at);
    return std::string_view(reinterpret_cast<const char*>(at), size);
  }

 private:
  static constexpr unsigned kOffsetBits = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);

  static std::size_t length_bytes(std::size_t size) noexcept {
    std::size_t bytes = 1;
    for (; size >= 0x80; size >>= 7) ++bytes;
    return bytes;
  }
  static char* write_length(char* out, std::size_t size) noexcept {
    for (; size >= 0x80; size >>= 7) *out++ = static_cast<char>(0x80 | (size & 0x7F));
    *out++ = static_cast<char>(size);
    return out;
  }
  static std::size_t read_long_length(std::size_t first, const unsigned char*& at) noexcept {
    std::size_t size = first & 0x7F;
    for (unsigned shift = 7;; shift += 7) {
      const std::size_t byte = *at++;
      size |= (byte & 0x7F) << shift;
      if (byte < 0x80) return size;
    }
  }

  std::size_t add_block(std::size_t size) {
    if (blocks_.size() == kMaxBlocks) throw std::bad_alloc();
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    return blocks_.size() - 1;
  }
  Handle write(std::size_t block, std::size_t at, std::string_view text) noexcept {
    char* out = write_length(blocks_[block].get() + at, text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return static_cast<Handle>((block << kOffsetBits) | at);
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t filling_ = 0;  // the block short texts go to
  std::size_t used_ = 0;     // bytes handed out from it
  std::size_t left_ = 0;     // and still free at its end
};

}  // namespace varnisk::sync
