#pragma once
// Response texts decoded by the charset of their Content-Type, with labels
// resolved as the WHATWG Encoding Standard does (so "iso-8859-1" means
// windows-1252) and invalid bytes turned into U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::net {

// The encoding's canonical name for a label ("latin1" -> "windows-1252"), or none.
std::optional<std::string> encoding_for_label(std::string_view label);
// The charset parameter of a Content-Type value, or none.
std::optional<std::string> charset_of(std::string_view content_type);
// Body bytes as UTF-8: a UTF-8 or UTF-16 byte-order mark wins over the label, then the
// Content-Type's charset, else UTF-8.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace varnisk::net
