/*
 * Feeds bytes of any number of calls into one libsodium generic hash. The constructor starts the
 * state, update() adds to it, and finish_hex() closes it, after which no further call is valid.
 */
#include "core/blake2b.h"

#include <sodium.h>

#include <span>

#include "core/short_hash.h"
#include "core/sodium_ready.h"

namespace varnisk::core {

struct Blake2b::State {
  crypto_generichash_state blake2b{};
  std::size_t digest_bytes = 0;
};

Blake2b::Blake2b(std::size_t digest_bytes) : state_(std::make_unique<State>()) {
  ensure_sodium_ready();
  // Kept because the final call needs the same length as the init call.
  state_->digest_bytes = digest_bytes;
  crypto_generichash_init(&state_->blake2b, nullptr, 0, digest_bytes);
}
// Defaulted here, where State is complete and unique_ptr can delete it.
Blake2b::~Blake2b() = default;
Blake2b::Blake2b(Blake2b&&) noexcept = default;
Blake2b& Blake2b::operator=(Blake2b&&) noexcept = default;

void Blake2b::update(std::string_view bytes) {
  crypto_generichash_update(&state_->blake2b, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Blake2b::finish_hex() {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state_->blake2b, digest, state_->digest_bytes);
  return lower_hex(std::span<const unsigned char>(digest, state_->digest_bytes));
}

}  // namespace varnisk::core
