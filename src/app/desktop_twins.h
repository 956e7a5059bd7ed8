#pragma once
// The smaller desktop services a caller may leave out of AppServices (the tests,
// or a backend without them): headless twins stand in, kept by the App.
#include "app/app.h"
#include "platform/headless/headless_services.h"
#include "platform/headless/headless_tray.h"

namespace varnisk::app {

struct DesktopTwins {
  platform::headless::HeadlessTray tray;
  platform::headless::HeadlessAutostart autostart;
  platform::headless::HeadlessIdleTime idle;
  platform::headless::HeadlessFileManager files;
  platform::headless::HeadlessWindowIcons icons;
  platform::headless::HeadlessFileChooser file_chooser;
};

// `services` with every left-out service pointing at its twin.
inline AppServices with_twins(AppServices services, DesktopTwins& twins) {
  if (!services.tray) services.tray = &twins.tray;
  if (!services.autostart) services.autostart = &twins.autostart;
  if (!services.idle) services.idle = &twins.idle;
  if (!services.files) services.files = &twins.files;
  if (!services.icons) services.icons = &twins.icons;
  if (!services.file_chooser) services.file_chooser = &twins.file_chooser;
  return services;
}

}  // namespace varnisk::app
