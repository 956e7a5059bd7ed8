#pragma once
// What the call window, the share panel and the control banner have in common:
// the language code their pages read and the handlers that keep each of them
// on the program's own pages.
#include <cstdint>
#include <string_view>

#include "platform/desktop.h"

namespace varnisk::meetings {

// "tr", "en", "de" or "ar" for a UI language index (English for anything else).
std::string_view language_code(std::uint8_t lang);

// A window of fixed size that stays above the others; callers set the rest.
platform::WindowStyle fixed_on_top_style();

// Navigation only to the program's own pages; no popups.
platform::WindowHandlers local_page_handlers();

}  // namespace varnisk::meetings
