/*
 * Switches and reads the desktop's autostart entry, turning service errors into a log line or a
 * plain "off".
 */
#include "shell/start_at_login.h"

#include "core/log.h"

namespace varnisk::shell {

void set_autostart(platform::Autostart& autostart, bool enable) {
  if (auto changed = autostart.set_enabled(enable); !changed) {
    core::log_warn("varnisk::app", "otomatik başlatma değiştirilemedi: " + changed.error());
  }
}

bool autostart_enabled(const platform::Autostart& autostart) {
  auto enabled = autostart.enabled();
  return enabled && *enabled;
}

void apply_autostart_policy(platform::Autostart& autostart, const state::Managed& managed) {
  // An unset policy leaves the entry alone; one set to false switches it off.
  if (managed.autostart) set_autostart(autostart, *managed.autostart);
}

}  // namespace varnisk::shell
