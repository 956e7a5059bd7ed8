/*
 * Wraps an OpenSSL digest context: the constructor starts SHA-256, update() feeds it, copy() forks
 * it mid-stream, and finish_hex() closes it and passes the raw bytes to lower_hex().
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <span>

#include "core/short_hash.h"

namespace varnisk::core {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr); }
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

Sha256 Sha256::copy() const {
  Sha256 out;
  EVP_MD_CTX_copy_ex(out.state_->ctx.get(), state_->ctx.get());
  return out;
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
  return lower_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace varnisk::core
