#pragma once
// The table of local pages the shell serves on its own scheme: exact keys,
// Brotli-compressed bodies decompressed afresh on every request.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_files.h"

namespace varnisk::config {

struct ServedPage {
  std::string key;           // the table key that answered
  std::string content_type;  // from the key's extension
  std::string body;          // decompressed bytes
};

class PageTable {
 public:
  explicit PageTable(std::span<const EmbeddedFile> files);

  // Exact, case-sensitive lookup; a missing key or a body that does not
  // decompress gives nothing.
  std::optional<std::string> lookup(std::string_view key) const;
  // Serves a request path with the fallbacks: "", "/" -> "index.html";
  // then path, path + ".html", path + "/index.html", "/index.html".
  std::optional<ServedPage> serve(std::string_view request_path) const;
  // "'sha256-<base64>'" for every script, sorted by text.
  std::vector<std::string> script_hashes() const;
  std::vector<std::string> keys() const;

 private:
  const EmbeddedFile* find(std::string_view key) const;
  std::span<const EmbeddedFile> files_;
};

// "text/html; charset=utf-8" etc. by extension; "application/octet-stream" otherwise.
std::string content_type_for(std::string_view key);

}  // namespace varnisk::config
