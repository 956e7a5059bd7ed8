#pragma once
// Files the build embeds into the program (see cmake/pages.cmake): the local
// pages Brotli-compressed, the page API script and the configuration data as is.
#include <cstddef>
#include <span>
#include <string_view>

namespace varnisk::config {

struct EmbeddedFile {
  std::string_view key;         // "/" + path inside its folder, e.g. "/index.html"
  const unsigned char* data;    // compressed for pages, plain otherwise
  std::size_t size;
  std::string_view sha256_hex;  // digest of the plain file
};

std::span<const EmbeddedFile> embedded_pages();
std::span<const EmbeddedFile> embedded_scripts();  // given to every page by the shell
std::span<const EmbeddedFile> embedded_config();

// The plain text of an uncompressed embedded file, or empty when the key is missing.
std::string_view embedded_text(std::span<const EmbeddedFile> files, std::string_view key);

}  // namespace varnisk::config
