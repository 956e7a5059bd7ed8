#pragma once
// Start at sign-in as the rest of the program sees it: switched through the
// desktop's autostart service, failures logged and never reported, and the
// machine policy's choice applied at every start.
#include "platform/autostart.h"
#include "state/policy.h"

namespace varnisk::shell {

// Failures are logged ("otomatik başlatma değiştirilemedi: {}") and dropped.
void set_autostart(platform::Autostart& autostart, bool enable);
// False when the service cannot tell.
bool autostart_enabled(const platform::Autostart& autostart);
// When the policy sets autostart, switches it to the policy's value; otherwise nothing.
void apply_autostart_policy(platform::Autostart& autostart, const state::Managed& managed);

}  // namespace varnisk::shell
