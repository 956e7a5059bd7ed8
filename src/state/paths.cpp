/*
 * Works out the program's folders from environment variables. Each XDG base falls back to a folder
 * under HOME, and a base that cannot be found ends the resolution, so a caller gets a full set of
 * paths or an error. Nothing here creates a folder or checks that one exists.
 */
#include "state/paths.h"

#include <cstdlib>

namespace varnisk::state {
namespace {

// HOME goes through this test too, so a relative HOME is no better than a missing one.
std::optional<std::filesystem::path> absolute_variable(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> xdg_base(const Environment& env, std::string_view variable,
                                       const std::filesystem::path& home_default) {
  // With XDG_CONFIG_HOME set to "conf" and HOME to "/home/u", the relative value is passed over
  // and the result is "/home/u/.config".
  if (auto base = absolute_variable(env, variable)) return *base;
  if (auto home = absolute_variable(env, "HOME")) return *home / home_default;
  return fail(std::string(variable) + " and HOME are not set");
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The name is copied because a string_view need not end in a null, which getenv requires.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

Result<AppPaths> resolve_app_paths(const Environment& env) {
  Result<std::filesystem::path> config = xdg_base(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  Result<std::filesystem::path> data = xdg_base(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
  if (!data) return fail(data.error());
  AppPaths paths;
  paths.config_dir = *config / kAppIdentifier;
  paths.data_dir = *data / kAppIdentifier;
  paths.log_dir = paths.data_dir / "logs";
  return paths;
}

std::filesystem::path managed_config_path(const Environment& env) {
  std::optional<std::string> program_data = env("ProgramData");
  // An empty value counts as unset, since joining onto an empty base would give a path relative to
  // the working folder.
  std::filesystem::path base = program_data && !program_data->empty() ? std::filesystem::path(*program_data)
                                                                      : std::filesystem::path("/etc");
  return base / "ZevuzovIvu" / "desktop.json";
}

}  // namespace varnisk::state
