/*
 * Supplies the language code, window style and handlers that several windows share, each built
 * afresh so callers can change their copy.
 */
#include "meetings/meeting_windows.h"

#include "core/url.h"
#include "state/ui_language.h"

namespace varnisk::meetings {

std::string_view language_code(std::uint8_t lang) { return state::ui_language_code(lang); }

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
  // The address alone decides; the second argument is ignored, and new-window requests get an
  // empty handler.
  handlers.navigation = [](const std::string& url, bool) { return core::is_internal_url(url); };
  handlers.new_window = [](const platform::NewWindowRequest&) {};
  return handlers;
}

}  // namespace varnisk::meetings
