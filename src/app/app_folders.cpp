/*
 * Works out the per-user folders from the environment, without creating them; the config and data
 * folders are required, while the cache can fall back to a place under data.
 */
#include "app/app_folders.h"

#include <cstdlib>

namespace varnisk::app {
namespace {

constexpr const char* kIdentifier = "/com.varnisk.hub";

// An empty or relative variable counts as unset: XDG_DATA_HOME=/d gives /d/com.varnisk.hub, while
// "d" with HOME=/home/u gives /home/u/.local/share/com.varnisk.hub.
Result<std::string> xdg_folder(const char* variable, const char* home_relative) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::string(value) + kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(std::string("no folder for ") + variable + ": HOME is not set");
  return std::string(home) + home_relative + kIdentifier;
}

}  // namespace

Result<AppFolders> resolve_app_folders() {
  auto config = xdg_folder("XDG_CONFIG_HOME", "/.config");
  if (!config) return fail(config.error());
  auto data = xdg_folder("XDG_DATA_HOME", "/.local/share");
  if (!data) return fail(data.error());
  auto cache = xdg_folder("XDG_CACHE_HOME", "/.cache");
  AppFolders folders;
  folders.config = *config;
  folders.data = *data;
  folders.cache = cache ? *cache : *data + "/cache";
  folders.logs = *data + "/logs";
  return folders;
}

}  // namespace varnisk::app
