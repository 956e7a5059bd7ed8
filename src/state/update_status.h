#pragma once
// The update status that the about page and the tray show, and the update that
// the last successful check found.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnisk::state {

enum class UpdateFailure { no_server, network, server, signature, other };
std::string_view update_failure_name(UpdateFailure failure);

namespace update_phase {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
  std::string version;
};
struct Managed {};
struct Failed {
  UpdateFailure reason = UpdateFailure::other;
};
struct Downloading {
  std::optional<std::uint8_t> percent;  // 0 to 100; none while the size is unknown
};
struct Installing {};
struct InstallFailed {
  UpdateFailure reason = UpdateFailure::other;
};
}  // namespace update_phase

using UpdateStatus = std::variant<update_phase::Idle, update_phase::Checking, update_phase::UpToDate,
                                  update_phase::Available, update_phase::Managed, update_phase::Failed,
                                  update_phase::Downloading, update_phase::Installing, update_phase::InstallFailed>;

// checking, downloading and installing.
bool is_busy(const UpdateStatus& status);

// {"phase": ...} first, then the variant's own key; compact JSON.
std::string serialize_update_status(const UpdateStatus& status);

// What the updater's manifest offered for this platform: the program reads the
// version and notes, the package address and signature go back to the installer.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string package_url;
  std::string signature;
};

}  // namespace varnisk::state
