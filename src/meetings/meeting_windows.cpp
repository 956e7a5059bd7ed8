#include "meetings/meeting_windows.h"

#include "core/url.h"

namespace varnisk::meetings {

std::string_view language_code(std::uint8_t lang) {
  static constexpr std::string_view kCodes[] = {"tr", "en", "de", "ar"};
  return lang < 4 ? kCodes[lang] : kCodes[1];
}

platform::WindowStyle fixed_on_top_style() {
  platform::WindowStyle style;
  style.resizable = false;
  style.minimizable = false;
  style.maximizable = false;
  style.always_on_top = true;
  return style;
}

platform::WindowHandlers local_page_handlers() {
  platform::WindowHandlers handlers;
  handlers.navigation = [](const std::string& url, bool) { return core::is_internal_url(url); };
  handlers.new_window = [](const platform::NewWindowRequest&) {};
  return handlers;
}

}  // namespace varnisk::meetings
