/*
 * Answers page requests from a table of Brotli-compressed files held in memory. A request path is
 * normalised into candidate keys, each is looked up and decompressed, and the first that yields a
 * body is returned with a content type taken from that key, not from the request. The table keeps
 * only a span, so the entries must outlive it. Lookups scan linearly, and the first of duplicate
 * keys wins.
 */
#include "config/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "core/base64.h"
#include "core/short_hash.h"
#include "core/url.h"

namespace varnisk::config {
namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  for (;;) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    // Success with input left over means extra bytes follow the stream, so the body is rejected.
    // The chunk is appended before this test, so the last piece is not lost.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends early
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first: with a longer suffix the subtraction would wrap and substr would
  // throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

PageTable::PageTable(std::span<const EmbeddedFile> files) : files_(files) {}

const EmbeddedFile* PageTable::find(std::string_view key) const {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const EmbeddedFile& f) { return f.key == key; });
  return it == files_.end() ? nullptr : &*it;
}

std::optional<std::string> PageTable::lookup(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  return brotli_decompress(file->data, file->size);
}

std::optional<ServedPage> PageTable::serve(std::string_view request_path) const {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = core::percent_decode(path);
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". A body that
  // fails to decompress counts as a miss and the next key is tried.
  for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (auto body = lookup(key)) return ServedPage{key, content_type_for(key), std::move(*body)};
  }
  return std::nullopt;
}

std::vector<std::string> PageTable::script_hashes() const {
  std::vector<std::string> hashes;
  for (const EmbeddedFile& file : files_) {
    // The hex digest becomes raw bytes before base64, as a CSP hash source requires: 32 bytes give
    // 44 characters, while the 64 hex digits would give 88.
    if (ends_with(file.key, ".js")) hashes.push_back("'sha256-" + core::base64_encode(core::hex_to_bytes(file.sha256_hex)) + "'");
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

std::vector<std::string> PageTable::keys() const {
  std::vector<std::string> out;
  for (const EmbeddedFile& file : files_) out.emplace_back(file.key);
  return out;
}

std::string content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

// Returns the stored bytes without decompressing them, as a view into the entry's data. A missing
// key and an empty file look alike to the caller.
std::string_view embedded_text(std::span<const EmbeddedFile> files, std::string_view key) {
  for (const EmbeddedFile& file : files) {
    if (file.key == key) return {reinterpret_cast<const char*>(file.data), file.size};
  }
  return {};
}

}  // namespace varnisk::config
