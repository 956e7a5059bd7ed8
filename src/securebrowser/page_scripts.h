#pragma once
// The two scripts every secure-browser page runs (pages/injected/sb-dlp.js in
// every frame, pages/injected/sb-overlay.js in the top frame), filled with
// their configuration.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "securebrowser/open_args.h"

namespace varnisk::securebrowser {

inline constexpr std::string_view kScriptPlaceholder = "__CFG__";
inline constexpr std::size_t kWatermarkLength = 120;
inline constexpr std::uint32_t kMaxSessionTimeoutMin = 1440;

// The toolbar texts: back, forward, reload, address.
using ToolbarTexts = std::array<std::string, 4>;

std::string sb_dlp_script(const Dlp& dlp);
// The idle time before the lock, at most a day; zero: no idle lock.
std::chrono::milliseconds session_timeout(std::uint32_t session_timeout_min);
std::string sb_overlay_script(const std::string& watermark, std::uint32_t session_timeout_min,
                              const ToolbarTexts& texts);
// The watermark text without control characters, at most 120 characters; empty
// when the watermark is off.
std::string clean_watermark(const Dlp& dlp, std::string_view text);
// The script text with the placeholder replaced by the configuration's JSON text.
std::string fill_script(std::string_view script, std::string_view config_json);

}  // namespace varnisk::securebrowser
