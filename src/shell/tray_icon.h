#pragma once
// The tray icon as the unread indicators reach it. Main thread.
#include <cstdint>
#include <string>

namespace varnisk::shell {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_tooltip(const std::string& text) = 0;
  // The brand's icon (else the program's own) with the unread mark when `count` is not 0.
  virtual void show_unread_mark(std::uint32_t count) = 0;
};

}  // namespace varnisk::shell
