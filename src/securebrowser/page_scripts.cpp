/*
 * Builds the two page scripts by writing a JSON configuration into embedded templates, and
 * prepares values that go into it. The watermark is filtered and cut only in clean_watermark;
 * sb_overlay_script inserts the text it is given as it stands.
 */
#include "securebrowser/page_scripts.h"

#include <algorithm>

#include "config/embedded_files.h"
#include "core/text.h"
#include "core/json.h"
#include "securebrowser/site_policy.h"

namespace varnisk::securebrowser {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string fill_script(std::string_view script, std::string_view config_json) {
  std::string out(script);
  // Only the first placeholder is replaced and the inserted text is not searched again, so a
  // watermark that contains the placeholder's own text stays as it is. A script without a
  // placeholder comes back unchanged.
  if (const auto at = out.find(kScriptPlaceholder); at != std::string::npos) {
    out.replace(at, kScriptPlaceholder.size(), config_json);
  }
  return out;
}

std::string sb_dlp_script(const Dlp& dlp) {
  const core::Json config{{"clipboard", dlp.disable_clipboard}, {"print", dlp.disable_print},
                          {"uploads", dlp.block_uploads}};
  return fill_script(config::embedded_text(config::embedded_scripts(), "/sb-dlp.js"), core::dump_compact(config));
}

std::string clean_watermark(const Dlp& dlp, std::string_view text) {
  if (!dlp.watermark) return {};
  std::string out;
  std::size_t kept = 0;
  // The limit counts code points that were kept, not bytes: 120 letters of two bytes each give 240
  // bytes, and skipped control characters use up none of it. next_code_point moves `pos` on, which
  // is what ends the loop.
  for (std::size_t pos = 0; pos < text.size() && kept < kWatermarkLength;) {
    const std::size_t start = pos;
    const char32_t c = core::next_code_point(text, pos);
    if (is_control(c)) continue;
    out.append(text.substr(start, pos - start));
    ++kept;
  }
  return out;
}

std::chrono::milliseconds session_timeout(std::uint32_t session_timeout_min) {
  // Larger values are capped, so 2000 minutes become 1440, or 86400000 milliseconds.
  return std::chrono::minutes(std::min(session_timeout_min, kMaxSessionTimeoutMin));
}

std::string sb_overlay_script(const std::string& watermark, std::uint32_t session_timeout_min,
                              const ToolbarTexts& texts) {
  const core::Json config{{"watermark", watermark},
                          {"timeoutMs", static_cast<std::uint64_t>(session_timeout(session_timeout_min).count())},
                          {"lockUrl", blocked_page_url("locked", "", "timeout")},
                          {"l", core::Json::array({texts[0], texts[1], texts[2], texts[3]})}};
  return fill_script(config::embedded_text(config::embedded_scripts(), "/sb-overlay.js"),
                     core::dump_compact(config));
}

}  // namespace varnisk::securebrowser
