#pragma once
// A streaming BLAKE2b digest of 32 bytes, read out as 64 lower-case hex digits. Where SHA-256 has
// no CPU instructions of its own it is about three times as fast; for digests that only tell
// whether something changed. A digest others read (a file's seal, a server's hash) stays SHA-256.
#include <memory>
#include <string>
#include <string_view>

namespace varnisk::core {

class Blake2b256 {
 public:
  Blake2b256();
  ~Blake2b256();
  Blake2b256(const Blake2b256&) = delete;
  Blake2b256& operator=(const Blake2b256&) = delete;
  Blake2b256(Blake2b256&&) noexcept;
  Blake2b256& operator=(Blake2b256&&) noexcept;
  void update(std::string_view bytes);
  // 64 lower-case hex digits; the digest is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnisk::core
