/*
 * Wraps libsodium's base64 routines: both encoders share one helper and differ only in the
 * variant, while the decoder accepts just the padded standard form.
 */
#include "core/base64.h"

#include <sodium.h>

#include <cstring>

namespace varnisk::core {
namespace {

std::string encode_with(std::string_view bytes, int variant) {
  // The length libsodium reports includes the NUL: 4 bytes encode to 8 characters, so 9 are
  // allocated and the last is cut.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));  // without the terminating NUL
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode_with(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url_encode_unpadded(std::string_view bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Sized for text without padding and cut to the real length afterwards: "QQ==" gets room for 3
  // bytes and keeps 1.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters to ignore and no end pointer to stop at: the whole text must decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace varnisk::core
