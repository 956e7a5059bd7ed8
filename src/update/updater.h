#pragma once
// Self-update: the check against the server the program is connected to, the one
// update status that the about page and the tray show, the dialogs, the silent
// background check, and the installation of the update a check found (signed
// package, verified, unpacked beside the install and swapped in, then a restart).
//
// Everything outside the program's own logic comes in through UpdateServices: tasks,
// timers on the main loop's clock, the UpdateUi seam (the "varnisk://update" event,
// dialogs and the restart), notices and the tray. Callbacks hold the updater weakly, so
// a timer or dialog answer that outlives it does nothing.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/result.h"
#include "core/task_runner.h"
#include "net/http_client.h"
#include "notify/notices.h"
#include "platform/main_loop.h"
#include "state/state.h"
#include "state/tray_refresh.h"
#include "update/install_location.h"
#include "update/package_archive.h"
#include "update/update_control.h"
#include "update/update_request.h"
#include "update/update_texts.h"
#include "update/update_transfer.h"
#include "update/update_ui.h"

namespace varnisk::update {

struct UpdateServices {
  platform::MainLoop& loop;  // the silent check's timers, on its clock
  UpdateUi& ui;
  notify::Notices* notices = nullptr;  // none: an update found by the silent check is not announced
  // Checks and installations block on the network: they go to its blocking pool; nothing waits for them.
  core::TaskRunner& runtime;
  // Told after every change of the two items' labels, on the updater's threads; none: no tray shows them.
  state::TrayRefresh* tray = nullptr;
};

struct UpdateSettings {
  std::string public_key;  // Base64 of the minisign public-key file, from the configuration
  PlatformFacts platform;  // the endpoint's target, arch, running version and bundle type
  InstallLocation install;
  std::filesystem::path download_dir;  // where the package waits, unnamed, while it installs
  const core::Clock* clock = &core::system_clock();
  TransferLimits check_limits{std::chrono::seconds(30), std::chrono::seconds(30), std::uint64_t{1} << 20};
  TransferLimits download_limits{std::chrono::hours(1), std::chrono::seconds(60), std::uint64_t{1} << 30};
  ArchiveLimits archive;
  std::chrono::milliseconds first_silent_check = std::chrono::seconds(30);
  std::chrono::milliseconds silent_check_interval = std::chrono::hours(6);
};

class Updater final : public UpdateControl, public std::enable_shared_from_this<Updater> {
 public:
  struct PackageFile;  // a downloaded package; only the updater's own code looks inside

  static std::shared_ptr<Updater> create(state::State& state, UpdateSettings settings, UpdateServices services);

  // Neither the policy nor the system's package manager keeps updates out of the program.
  bool updates_allowed() const;
  // The update the last successful check found; none while an installation has it.
  std::optional<state::PendingUpdate> pending_update() const { return pending_.copy(); }
  // The tray's two items for the current status.
  UpdateMenuLabels menu_labels() const override;

  // One raw check: never managed; a found update is stored as pending. The status is not touched.
  CheckOutcome check_for_update();
  // The check users and pages start: nothing when up to date, the update when one is
  // available, else "managed", "busy" or the failure's name.
  Result<std::optional<outcome::Available>> run_update_check(const std::optional<std::string>& parent);
  void start_update_check_task(std::optional<std::string> parent);

  // Under the status mutex: refused (false) while a check, download or installation runs.
  bool try_begin_update_check(state::UpdateStatus status);
  void set_update_status(state::UpdateStatus status);
  void emit_update_status();
  void refresh_update_menu();

  void show_update_dialog(const UpdateDialogTexts& texts, const std::optional<std::string>& parent);
  void on_update_dialog_answer(bool accepted, DialogFollowUp follow_up, const std::optional<std::string>& parent);

  // Downloads, verifies and installs the pending update, then restarts. An error
  // ("busy", "no update" or a failure's name) when it did not get that far.
  Status install_pending_update(bool dialog);
  void start_update_install_task();
  // The tray's items: a check without a parent window, an installation with its dialogs.
  void start_check() override { start_update_check_task(std::nullopt); }
  void start_install() override { start_update_install_task(); }

  // Set-up: removes what an earlier update left beside the install and starts the
  // silent check (after 30 s, then 6 h after each pass).
  void start();
  // One pass of the silent check.
  void silent_update_check();
  // The program ends: a running check or download stops within about a second.
  void stop() { stopping_ = true; }

 private:
  Updater(state::State& state, UpdateSettings settings, UpdateServices services);
  std::optional<std::string> server() const;
  net::NetConfig net_config() const;
  UpdateResult<net::HttpClientHandle> http_client() const;
  void log_check_failure(const UpdateError& error) const;
  UpdateResult<std::optional<state::PendingUpdate>> request_update(const std::string& server);
  UpdateStatusResult install(const state::PendingUpdate& update);
  UpdateResult<PackageFile> download(const state::PendingUpdate& update);
  UpdateStatusResult put_in_place(const state::PendingUpdate& update, const PackageFile& package);
  void schedule_silent_check(std::chrono::milliseconds delay);
  void spawn(std::function<void(Updater&)> task);

  state::State& state_;
  const UpdateSettings settings_;
  const UpdateServices services_;
  // Serialises the file work beside the install folder: the clean-up at start and
  // an installation's unpack and swap.
  std::mutex install_files_;
  std::atomic<bool> stopping_{false};
  core::Guarded<std::optional<state::PendingUpdate>> pending_;
};

}  // namespace varnisk::update
