#pragma once
// Where the program keeps its files on Linux: the per-user XDG folders named
// after the application identifier, and the machine policy under /etc (or the
// folder that ProgramData names).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::state {

inline constexpr std::string_view kAppIdentifier = "com.varnisk.hub";

// Looks up one environment variable; injectable so tests need not touch the
// process environment.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

struct AppPaths {
  std::filesystem::path config_dir;  // settings.json, share-panel.json, token files
  std::filesystem::path data_dir;    // office links, brand cache, per-account files, sync state
  std::filesystem::path log_dir;     // the data folder's "logs"
  std::filesystem::path settings_file() const { return config_dir / "settings.json"; }
};

// $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share),
// each joined with the identifier. Empty or relative XDG values are ignored, as
// the XDG rules ask. Fails only when neither they nor HOME give a folder.
Result<AppPaths> resolve_app_paths(const Environment& env);

// "desktop.json" in the folder "ZevuzovIvu" under $ProgramData when it is set
// and not empty, else under /etc.
std::filesystem::path managed_config_path(const Environment& env);

}  // namespace varnisk::state
