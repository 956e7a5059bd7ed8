#pragma once
// A streaming SHA-256 digest: content fed in pieces (a transfer, a file written in chunks),
// read out as 64 lower-case hex digits.
#include <memory>
#include <string>
#include <string_view>

namespace varnisk::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  // A digest that goes on from this one's bytes; this one is left as it is.
  Sha256 copy() const;
  // 64 lower-case hex digits; the digest is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnisk::core
