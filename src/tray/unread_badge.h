#pragma once
// The unread mark on the tray icon: a red dot with a white ring in the icon's
// top-right corner.
#include "core/png_image.h"

namespace varnisk::tray {

using core::RgbaImage;

// A copy of the icon with the unread dot drawn into its top-right corner; an
// empty icon or a buffer shorter than its size comes back unchanged.
RgbaImage draw_unread_badge(const RgbaImage& icon);

}  // namespace varnisk::tray
