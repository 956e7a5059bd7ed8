/*
 * Gathers everything the program shares into one State, each step feeding the next: the resolved
 * folders give the log its place, the machine policy gives the network configuration its proxy,
 * PAC and CA inputs, and the results move together into one StateInit. Unresolved folders end the
 * work with an error before anything is created on disk.
 */
#include "app/setup.h"

#include <filesystem>

#include "core/log.h"
#include "core/server_url.h"
#include "net/net_config.h"
#include "net/pac_source.h"
#include "state/file_logger.h"
#include "state/office_links.h"
#include "state/policy.h"
#include "state/settings.h"
#include "state/ui_language.h"

namespace varnisk::app {

Result<StateParts> build_state(const state::EnvironmentLookup& env, const core::Clock& clock,
                               std::shared_ptr<platform::SecretKeyring> keyring,
                               const platform::DesktopProxySource& desktop_proxy, const std::string& version) {
  // Folders, then the log in the log folder (its creation may fail: lines drop).
  auto paths = state::resolve_app_paths(env);
  if (!paths) return fail(paths.error());
  // The overload with an error code keeps a failed creation from throwing, so start-up goes on
  // without the folder.
  std::error_code ignored;
  std::filesystem::create_directories(paths->log_dir, ignored);
  state::install_file_logger(paths->log_dir, clock);
  core::log_info("varnisk::app", "başlatıldı: sürüm " + version + " linux");

  // Addresses in the policy get the same normalisation as those in the account commands, so a
  // plain string comparison such as the one in remove_account works. One that does not normalise
  // is handed back as none.
  state::Managed managed =
      state::load_managed(state::managed_config_path(env), [](std::string_view server) -> std::optional<std::string> {
        auto normalised = core::normalize_server_url(server);
        return normalised ? std::optional<std::string>(*normalised) : std::nullopt;
      });

  net::NetInputs inputs;
  inputs.version = version;
  inputs.proxy = managed.proxy;
  inputs.no_proxy = managed.no_proxy;
  inputs.pac_url = managed.pac_url;
  if (managed.ca_file) inputs.ca_file = std::filesystem::path(*managed.ca_file);
  // Const and shared: holders read one finished configuration, and nobody changes it afterwards.
  auto net = std::make_shared<const net::NetConfig>(net::build_net_config(inputs, desktop_proxy));

  state::StateInit init;
  init.ui_language = state::choose_ui_language(env);
  init.settings = state::load_settings(paths->settings_file());
  init.office_links = state::load_office_links(paths->data_dir / "office-links.json");
  init.managed = std::move(managed);
  init.settings_path = paths->settings_file();
  init.data_dir = paths->data_dir;
  init.log_dir = paths->log_dir;
  init.net = std::move(net);
  init.secrets = platform::make_credential_store(std::move(keyring), paths->config_dir);
  return StateParts{*paths, std::make_unique<state::State>(std::move(init))};
}

}  // namespace varnisk::app
