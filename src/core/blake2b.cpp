#include "core/blake2b.h"

#include <sodium.h>

#include <span>

#include "core/short_hash.h"
#include "core/sodium_ready.h"

namespace varnisk::core {

namespace {
constexpr std::size_t kDigestBytes = 32;
}  // namespace

struct Blake2b256::State {
  crypto_generichash_state blake2b{};
};

Blake2b256::Blake2b256() : state_(std::make_unique<State>()) {
  ensure_sodium_ready();
  crypto_generichash_init(&state_->blake2b, nullptr, 0, kDigestBytes);
}
Blake2b256::~Blake2b256() = default;
Blake2b256::Blake2b256(Blake2b256&&) noexcept = default;
Blake2b256& Blake2b256::operator=(Blake2b256&&) noexcept = default;

void Blake2b256::update(std::string_view bytes) {
  crypto_generichash_update(&state_->blake2b, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Blake2b256::finish_hex() {
  unsigned char digest[kDigestBytes];
  crypto_generichash_final(&state_->blake2b, digest, sizeof digest);
  return lower_hex(std::span<const unsigned char>(digest, sizeof digest));
}

}  // namespace varnisk::core
