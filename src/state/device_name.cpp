#include "state/device_name.h"

#include "core/atomic_file.h"
#include "core/text.h"

namespace varnisk::state {
namespace {

// A host name is short; a hostile or broken file is not read past this.
constexpr std::size_t kMaxHostnameFile = 4096;

std::string cleaned(std::string_view text) { return std::string(core::trim_unicode_white_space(text)); }

}  // namespace

std::string device_name(const EnvironmentLookup& env, const std::filesystem::path& hostname_file) {
  // A variable that is blank or not valid UTF-8 counts as unset: the next source is asked.
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const auto value = env(name); value && core::is_valid_utf8(*value)) {
      if (auto text = cleaned(*value); !text.empty()) return text;
    }
  }
  if (const auto file = core::read_whole_file(hostname_file, kMaxHostnameFile)) {
    if (auto text = cleaned(*file); !text.empty()) return text;
  }
  return "masaustu";
}

std::string ProcessDeviceName::device_name() { return state::device_name(process_environment()); }

}  // namespace varnisk::state
