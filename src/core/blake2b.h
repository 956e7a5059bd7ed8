#pragma once
// A streaming BLAKE2b digest, read out as lower-case hex digits. Where SHA-256 has no CPU
// instructions of its own it is three to four times as fast; for digests only this program reads
// (a state file's seal, a record's digest). A digest others read (a server's hash) stays SHA-256.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace varnisk::core {

class Blake2b {
 public:
  // `digest_bytes` from 16 to 64.
  explicit Blake2b(std::size_t digest_bytes);
  ~Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  Blake2b(Blake2b&&) noexcept;
  Blake2b& operator=(Blake2b&&) noexcept;
  void update(std::string_view bytes);
  // Twice `digest_bytes` lower-case hex digits; the digest is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Blake2b256 : Blake2b {
  Blake2b256() : Blake2b(32) {}
};
struct Blake2b512 : Blake2b {
  Blake2b512() : Blake2b(64) {}
};

}  // namespace varnisk::core
