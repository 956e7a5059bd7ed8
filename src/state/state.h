#pragma once
// The one shared application state of the process. Fixed parts are written
// once at set-up and read without a lock; every mutable part has its own mutex
// (core::Guarded) or is an atomic, so parts never wait on each other for more
// than a short update. There is no lock over the whole record.
//
// Only what several subsystems share lives here: the fixed records, the
// persisted settings and policy, and a few values several subsystems read. The
// runtime records of a subsystem live in that subsystem (the session slot in
// src/session/, the notifier and history in src/notify/, the window records in
// src/shell/). Lower-layer records (network configuration, credential store)
// are held through forward-declared pointers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/png_image.h"
#include "state/conn_state.h"
#include "state/office_links.h"
#include "state/policy.h"
#include "state/settings.h"
#include "state/texts.h"
#include "state/update_status.h"

namespace varnisk::net {
struct NetConfig;
}
namespace varnisk::platform {
class CredentialStore;
}

namespace varnisk::state {

inline constexpr std::string_view kDefaultBrandTitle = "Varnisk Hub";

// A custom brand icon.
using BrandIcon = core::RgbaImage;

// What set-up hands to the State; everything else starts at its initial value.
struct StateInit {
  Settings settings;
  Managed managed;  // server already normalised
  std::filesystem::path settings_path;
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  std::shared_ptr<const net::NetConfig> net;
  std::shared_ptr<platform::CredentialStore> secrets;
  OfficeLinks office_links;
  std::uint8_t ui_language = kEnglish;
};

class State {
 public:
  explicit State(StateInit init);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  core::Guarded<Settings> settings;
  // Taken by save_settings from its snapshot to the rename; never by anyone else.
  std::mutex settings_save_mutex;
  const Managed managed;
  const std::filesystem::path settings_path;
  const std::filesystem::path data_dir;
  const std::filesystem::path log_dir;
  const std::shared_ptr<const net::NetConfig> net;
  // May be called from any thread; it guards itself.
  const std::shared_ptr<platform::CredentialStore> secrets;
  core::Guarded<UpdateStatus> update_status;
  core::Guarded<std::string> brand_title{std::string(kDefaultBrandTitle)};
  core::Guarded<std::optional<BrandIcon>> brand_icon;
  core::Guarded<OfficeLinks> office_links;
  // Taken by record_office_link from its snapshot to the rename.
  std::mutex office_links_save_mutex;

  std::atomic<std::uint32_t> unread_count{0};  // swapped, so a zero/non-zero change shows
  const std::uint8_t ui_language;              // UiLanguage: the argument of localized_text
  core::Guarded<ConnState> conn_state{ConnState::idle};
  // The server's web application in "main" is ready for scripted navigation and call actions. Written
  // by the shell only: a new main page clears it, the brand the page reports sets it (shell/brand.h).
  std::atomic<bool> web_app_ready{false};
};

// The effective server address. A locked policy server always; otherwise the
// user's own choice once there is one, and the policy's server (a default) until then.
std::optional<std::string> server_base_url(const State& state);

}  // namespace varnisk::state
