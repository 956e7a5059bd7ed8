#include "state/device_name.h"

#include <optional>

#include "core/atomic_file.h"
#include "core/text.h"

namespace varnisk::state {
namespace {

// A host name is short; a hostile or broken file is not read past this.
constexpr std::size_t kMaxHostnameFile = 4096;

// The first source that exists: a variable that is not valid UTF-8 and a file that cannot be
// read count as missing; a blank one does not, and the later sources are not asked.
std::optional<std::string> first_name_source(const EnvironmentLookup& env, const std::filesystem::path& hostname_file) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto value = env(name); value && core::is_valid_utf8(*value)) return value;
  }
  if (auto file = core::read_whole_file(hostname_file, kMaxHostnameFile, core::LinkAtName::Follow)) return std::move(*file);
  return std::nullopt;
}

}  // namespace

std::string device_name(const EnvironmentLookup& env, const std::filesystem::path& hostname_file) {
  const auto source = first_name_source(env, hostname_file);
  const auto text = core::trim_unicode_white_space(source ? std::string_view(*source) : std::string_view());
  return text.empty() ? std::string("masaustu") : std::string(text);
}

std::string ProcessDeviceName::device_name() { return state::device_name(process_environment()); }

}  // namespace varnisk::state
