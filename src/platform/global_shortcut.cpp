/*
 * Turns a shortcut's text into the X11 accelerator form by reading it part by part between the
 * plus signs, collecting modifiers until the single key ends it.
 */
#include "platform/global_shortcut.h"

#include <sstream>

#include "core/text.h"

namespace varnisk::platform {

Result<std::string> accelerator_to_x11(const std::string& accelerator) {
  std::string modifiers;
  std::string key;
  std::stringstream parts(accelerator);
  std::string part;
  while (std::getline(parts, part, '+')) {
    if (part.empty()) return fail("kısayol");
    // "H+Ctrl" fails here, on the part after the key.
    if (!key.empty()) return fail("kısayol");  // the key must come last
    const std::string p = core::ascii_lower(part);
    if (p == "commandorcontrol" || p == "cmdorctrl" || p == "control" || p == "ctrl") {
      modifiers += "<Ctrl>";
    } else if (p == "shift") {
      modifiers += "<Shift>";
    } else if (p == "alt" || p == "option") {
      modifiers += "<Alt>";
    } else if (p == "super" || p == "meta") {
      modifiers += "<Super>";
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      // One letter or digit, stored in upper case: "ctrl+h" gives "<Ctrl>H", while "F5" is
      // refused.
      key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
    } else {
      return fail("kısayol");
    }
  }
  // Reached with modifiers alone, as in "Ctrl+Shift", or with an empty text.
  if (key.empty()) return fail("kısayol");
  return modifiers + key;
}

}  // namespace varnisk::platform
