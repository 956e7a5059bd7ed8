#pragma once
// Start at sign-in as the rest of the program sees it: switched through the
// desktop's autostart service, failures logged and never reported, and the
// machine policy's choice applied at every start.
#include "platform/autostart.h"
#include "shell/start_at_sign_in.h"
#include "state/policy.h"

namespace varnisk::shell {

// Failures are logged ("otomatik başlatma değiştirilemedi: {}") and dropped.
void set_autostart(platform::Autostart& autostart, bool enable);
// False when the service cannot tell.
bool autostart_enabled(const platform::Autostart& autostart);
// When the policy sets autostart, switches it to the policy's value; otherwise nothing.
void apply_autostart_policy(platform::Autostart& autostart, const state::Managed& managed);

// The seam over the desktop's autostart service.
class StartAtLogin final : public StartAtSignIn {
 public:
  explicit StartAtLogin(platform::Autostart& service) : service_(service) {}
  bool enabled() override { return autostart_enabled(service_); }
  void set(bool enable) override { set_autostart(service_, enable); }

 private:
  platform::Autostart& service_;
};

}  // namespace varnisk::shell
