#pragma once
// The machine's name as the settings view shows it.
#include <filesystem>
#include <string>

#include "state/environment.h"

namespace varnisk::state {

// COMPUTERNAME, else HOSTNAME, else the text of the hostname file, else "masaustu"; white
// space around a value is dropped, and a value that is then empty, or a variable that is not
// valid UTF-8, counts as none.
std::string device_name(const EnvironmentLookup& env,
                        const std::filesystem::path& hostname_file = "/etc/hostname");

// The machine's name as the settings view and the conflict copies of sync name it.
class DeviceName {
 public:
  virtual ~DeviceName() = default;
  virtual std::string device_name() = 0;
};

// The name from this process's environment, asked anew each time.
class ProcessDeviceName final : public DeviceName {
 public:
  std::string device_name() override;
};

}  // namespace varnisk::state
