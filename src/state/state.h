#pragma once
// The one shared application state of the process. Fixed parts are written
// once at set-up and read without a lock; every mutable part has its own mutex
// (core::Guarded) or is an atomic, so parts never wait on each other for more
// than a short update. There is no lock over the whole record.
//
// Records of higher layers (network configuration, credential store, account
// session, notifier, sync context) are held through forward-declared pointers:
// this layer includes nothing above it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "state/conn_state.h"
#include "state/notification.h"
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
namespace varnisk::session {
class AccountSession;
}
namespace varnisk::events {
class Notifier;
}
namespace varnisk::sync {
struct SyncContext;
}

namespace varnisk::state {

inline constexpr std::string_view kDefaultBrandTitle = "Varnisk Hub";

// A custom brand icon: RGBA pixels, 4 bytes a pixel, row by row.
struct BrandIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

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
  std::shared_ptr<sync::SyncContext> sync;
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
  core::Guarded<std::optional<PendingUpdate>> pending_update;
  core::Guarded<UpdateStatus> update_status;
  core::Guarded<std::string> brand_title{std::string(kDefaultBrandTitle)};
  core::Guarded<std::optional<BrandIcon>> brand_icon;
  // Filled while an account session runs; at most one.
  core::Guarded<std::shared_ptr<session::AccountSession>> session;
  // Filled by set-up before the event loop starts, never emptied.
  core::Guarded<std::shared_ptr<events::Notifier>> notifier;
  // Newest last, unique keys, at most kNotificationHistoryLimit entries.
  core::Guarded<std::deque<NotificationEntry>> notification_history;
  core::Guarded<std::set<std::string>> answered_calls;
  core::Guarded<std::set<std::string>> meeting_windows;
  core::Guarded<std::map<std::string, std::string>> last_app_urls;
  core::Guarded<std::set<std::string>> file_windows;
  core::Guarded<std::vector<std::filesystem::path>> pending_office_files;
  core::Guarded<OfficeLinks> office_links;
  // Taken by record_office_link from its snapshot to the rename.
  std::mutex office_links_save_mutex;
  const std::shared_ptr<sync::SyncContext> sync;

  std::atomic<std::uint32_t> unread_count{0};        // swapped, so a zero/non-zero change shows
  std::atomic<std::uint32_t> window_counter{0};      // last number used in "w{}"
  std::atomic<std::uint32_t> session_generation{1};  // the next session's generation
  const std::uint8_t ui_language;  // UiLanguage: the argument of localized_text
  std::atomic<bool> close_notice_shown{false};
  core::Guarded<ConnState> conn_state{ConnState::idle};
  std::atomic<bool> web_app_ready{false};
  std::atomic<bool> expiry_notice_shown{false};

  // A fresh numbered window label, "w1", "w2", ...; never reused.
  std::string next_window_label();
  // The generation of a new account session: 1, 2, ...
  std::uint32_t next_session_generation();
};

// The effective server address. A locked policy server always; otherwise the
// user's own choice once there is one, and the policy's server (a default) until then.
std::optional<std::string> server_base_url(const State& state);

}  // namespace varnisk::state
