/*
 * Turns the Base64 text of key and signature files into fixed-size byte arrays and checks
 * signatures with them. Both parsers decode the outer text, split it into lines and decode the
 * inner lines, testing every length before copying. The verifier then needs the signed bytes from
 * its caller: the BLAKE2b sum that the digest class gathers for a prehashed signature, or the
 * whole file for a legacy one. The version in the trusted comment means something only after
 * verification has succeeded.
 */
#include "update/minisign.h"

#include <vector>

#include "core/base64.h"
#include "core/sodium_ready.h"
#include "core/text.h"

namespace varnisk::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a small text file; a "\r" before a line feed is dropped, a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", with no
  // empty third line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  // Reads N bytes without a length check, so each caller tests the size of the decoded line first.
  std::copy(from.begin(), from.begin() + N, to.begin());
}

}  // namespace

Result<MinisignKey> parse_minisign_public_key(std::string_view base64_file) {
  core::ensure_sodium_ready();
  const auto file = core::base64_decode_strict(base64_file);
  if (!file) return fail("genel anahtar Base64 değil");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("genel anahtar dosyası iki satır değil");
  const auto key = core::base64_decode_strict(lines[1]);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of public key.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return fail("genel anahtar satırı geçersiz");
  MinisignKey out;
  copy_bytes(out.key_id, key->substr(2, 8));
  copy_bytes(out.public_key, key->substr(10, 32));
  return out;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file) {
  core::ensure_sodium_ready();
  const auto file = core::base64_decode_strict(base64_file);
  if (!file) return fail("imza Base64 değil");
  if (!core::is_valid_utf8(*file)) return fail("imza metin değil");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("imza dosyası biçimi geçersiz");
  const auto signature = core::base64_decode_strict(lines[1]);
  const auto global = core::base64_decode_strict(lines[3]);
  // 74 bytes are 2 of tag, 8 of key id and 64 of signature; the global signature is a bare 64
  // bytes without tag or id.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) return fail("imza satırı geçersiz");
  MinisignSignature out;
  const auto algorithm = signature->substr(0, 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm == "Ed") {
    out.prehashed = false;
  } else {
    return fail("imza algoritması bilinmiyor");
  }
  copy_bytes(out.key_id, signature->substr(2, 8));
  copy_bytes(out.signature, signature->substr(10, 64));
  // Kept without its prefix, because the global signature covers only the text after it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(out.global_signature, *global);
  return out;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const unsigned char> signed_bytes) {
  core::ensure_sodium_ready();
  // `prehashed` is not consulted in this function: the caller must already have chosen
  // `signed_bytes` to match it.
  if (signature.key_id != key.key_id) return fail("imza başka bir anahtarla atılmış");
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.public_key.data()) != 0) {
    return fail("imza doğrulanamadı");
  }
  // The signed message is the 64 signature bytes followed by the comment. This ties the comment to
  // this one signature, so a comment taken from another release does not verify here.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0) {
    return fail("güvenilir yorumun imzası doğrulanamadı");
  }
  return {};
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t pos = 0;
  // "timestamp:1\tversion:1.2.0" gives "1.2.0". Repeated separators only produce empty fields,
  // which match nothing.
  while (pos < comment.size()) {
    const auto end = comment.find_first_of(" \t", pos);
    const auto field = comment.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (field.starts_with(kField)) {
      // A second version field makes the answer ambiguous, so none is returned instead of the
      // first.
      if (found) return std::nullopt;
      found = std::string(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

PackageDigest::PackageDigest() {
  core::ensure_sodium_ready();
  // Unkeyed, with the 64-byte output length; the length is part of the BLAKE2b parameters, so
  // finish() must ask for the same size.
  crypto_generichash_init(&blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_hash_sha256_init(&sha256_);
}

void PackageDigest::update(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  crypto_generichash_update(&blake2b_, bytes, piece.size());
  crypto_hash_sha256_update(&sha256_, bytes, piece.size());
}

// Finalizing uses up both states: call it once, after the last piece.
PackageDigest::Sums PackageDigest::finish() {
  Sums sums;
  crypto_generichash_final(&blake2b_, sums.blake2b512.data(), sums.blake2b512.size());
  crypto_hash_sha256_final(&sha256_, sums.sha256.data());
  return sums;
}

}  // namespace varnisk::update
