#pragma once
// Start at sign-in as its users switch and read it (the settings view, the tray).
namespace varnisk::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool enabled() = 0;
  virtual void set(bool enable) = 0;
};

}  // namespace varnisk::shell
