#pragma once
// The argument records of the secure-browser commands and their decoding: an
// object (keys exact, unknown keys skipped) or an array of the members in
// declaration order.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "securebrowser/gateway_auth.h"

namespace varnisk::securebrowser {

// Data-loss-prevention options; all off by default.
struct Dlp {
  bool block_downloads = false;
  bool block_uploads = false;
  bool disable_clipboard = false;
  bool disable_print = false;
  bool disable_screenshots = false;
  bool watermark = false;
  bool private_mode = false;
  std::uint32_t session_timeout_min = 0;  // 0: no idle lock
};

struct OpenArgs {
  std::string url;
  std::optional<GatewayArgs> gateway;
  Dlp dlp;
  std::string watermark_text;
};

// Errors read "missing field `url`", "duplicate field `dlp`", "invalid type: ...".
Result<OpenArgs> decode_open_args(const core::Json& value);
Result<GatewayArgs> decode_gateway_args(const core::Json& value);
Result<Dlp> decode_dlp(const core::Json& value);

// The first key that an object of the JSON text repeats, at any depth; none when
// every object's keys are unique or the text is not JSON (read by the program's
// bounded reader: `core::first_repeated_key`).
std::optional<std::string> first_duplicate_key(std::string_view json_text);

}  // namespace varnisk::securebrowser
