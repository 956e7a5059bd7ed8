#pragma once
// Start at sign-in as its users switch and read it (the settings view, the tray, the
// preferences command); platform::Autostart is the desktop's entry underneath.
namespace varnisk::shell {

class StartAtSignIn {
 public:
  virtual ~StartAtSignIn() = default;
  virtual bool enabled() = 0;
  virtual void set(bool enable) = 0;
};

}  // namespace varnisk::shell
