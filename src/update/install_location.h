#pragma once
// Which kind of install the running program is, and so whether it may replace
// itself. A self-contained install is the folder of the build's bundle archive
// ("bin/varnisk-hub" beside the marker "varnisk-bundle.json"), owned by the
// user who runs it; only such an install updates itself. A program in the
// system's own folders (under /usr, not /usr/local: where the Debian package
// puts it) belongs to the package manager, and a bundle folder of another user
// (an administrator's copy in /opt) to that user: both are managed, their
// updates come from there.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::update {

inline constexpr std::string_view kBundleMarker = "varnisk-bundle.json";
inline constexpr std::string_view kBundleType = "tar.gz";
inline constexpr std::string_view kProgramInBundle = "bin/varnisk-hub";

enum class InstallKind { SelfContained, Managed, Unknown };

struct InstallLocation {
  InstallKind kind = InstallKind::Unknown;
  std::filesystem::path root;               // the install folder; set for a self-contained install
  std::string bundle_type = "unknown";      // the endpoint's bundle value
  std::string why;                          // for the log: what decided the kind
};

// The running program's install, from the path of its executable (symlinks resolved).
InstallLocation locate_install(const std::filesystem::path& executable);

// The bundle's marker file: {"bundle": "tar.gz"}.
std::string bundle_marker_json();
// The bundle type a marker names; an error when it is not one.
Result<std::string> read_bundle_marker(std::string_view bytes);

// "/proc/self/exe" resolved; empty when it cannot be read.
std::filesystem::path running_executable();

}  // namespace varnisk::update
