#pragma once
// The tray icon as the unread indicators and the main window's close reach it. Main thread.
#include <cstdint>
#include <string>

namespace varnisk::shell {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_tooltip(const std::string& text) = 0;
  // The brand's icon (else the program's own) with the unread mark when `count` is not 0.
  virtual void show_unread_mark(std::uint32_t count) = 0;
  // Whether the desktop shows the icon (a status-notifier host took it): without it the tray
  // is no way back to the main window.
  virtual bool shown_by_desktop() const = 0;
};

}  // namespace varnisk::shell
