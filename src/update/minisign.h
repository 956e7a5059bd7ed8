#pragma once
// Minisign keys and signatures, checked with libsodium. The configuration holds the
// Base64 text of a public-key file; the manifest holds the Base64 text of a
// signature file, whose trusted comment names the version it was made for.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"

namespace varnisk::update {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 hash of the file. "Ed" (the legacy
  // form): it covers the file's bytes themselves.
  bool prehashed = true;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature || trusted comment
};

// From the Base64 text of a public-key file (an untrusted-comment line, then the key line).
Result<MinisignKey> parse_minisign_public_key(std::string_view base64_file);

// Failures of reading a signature, kept apart so a caller can tell "not Base64"
// and "not text" from a signature that is simply wrong.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file);

// Checks the key id, the signature over `signed_bytes` (the file's BLAKE2b-512 hash
// for a prehashed signature, the file itself for a legacy one) and the global
// signature over the trusted comment.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const unsigned char> signed_bytes);

// The "version:" field of a trusted comment (fields are separated by spaces or tabs);
// none when there is none, or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The hashes of a package, fed piece by piece while it downloads.
class PackageDigest {
 public:
  PackageDigest();
  void update(std::string_view piece);
  struct Sums {
    std::array<unsigned char, 64> blake2b512{};
    std::array<unsigned char, 32> sha256{};
  };
  Sums finish();

 private:
  crypto_generichash_state blake2b_{};
  crypto_hash_sha256_state sha256_{};
};

}  // namespace varnisk::update
