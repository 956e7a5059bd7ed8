#pragma once
// The machine's name as the settings view shows it.
#include <filesystem>
#include <string>

#include "state/environment.h"

namespace varnisk::state {

// The first that exists of COMPUTERNAME, HOSTNAME and the text of the hostname file, without
// the white space around it; "masaustu" when none exists or the one found is blank. A variable
// that is not valid UTF-8 and a file that cannot be read count as missing.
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
