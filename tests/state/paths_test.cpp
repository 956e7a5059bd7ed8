/*
 * Checks how the configuration, data, log and policy locations are derived from environment
 * variables. The lookup is passed in as a function, so the tests supply small maps and do not
 * touch the real process environment. Each folder is resolved independently, with HOME as the
 * fallback for a missing or unusable XDG value.
 */
#include <map>

#include <gtest/gtest.h>

#include "state/paths.h"

namespace varnisk::state {
namespace {

EnvironmentLookup fake_env(std::map<std::string, std::string> vars) {
  // Owns its map, so the returned function outlives the argument. An absent name gives nullopt
  // while an empty value gives "", which lets the tests cover both.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPaths, FollowsTheXdgRules) {
  // An XDG value counts when it is an absolute path; empty or relative ones fall back to the
  // folder under HOME. When both are given, HOME is not needed at all.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string config;
    std::string data;
  } cases[] = {
      {"defaults under HOME", {{"HOME", "/home/u"}}, "/home/u/.config/com.varnisk.hub",
       "/home/u/.local/share/com.varnisk.hub"},
      {"XDG folders", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/com.varnisk.hub",
       "/d/com.varnisk.hub"},
      {"empty XDG values are ignored", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/u/.config/com.varnisk.hub", "/home/u/.local/share/com.varnisk.hub"},
      {"relative XDG values are ignored", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}},
       "/home/u/.config/com.varnisk.hub", "/home/u/.local/share/com.varnisk.hub"},
      {"XDG without HOME", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/com.varnisk.hub",
       "/d/com.varnisk.hub"},
  };
  for (const auto& c : cases) {
    auto paths = resolve_app_paths(fake_env(c.env));
    ASSERT_TRUE(paths.ok()) << c.name << ": " << paths.error();
    EXPECT_EQ(paths->config_dir, c.config) << c.name;
    EXPECT_EQ(paths->data_dir, c.data) << c.name;
    // Logs sit under the data folder and settings under the configuration folder, so the two XDG
    // variables move them separately.
    EXPECT_EQ(paths->log_dir, std::filesystem::path(c.data) / "logs") << c.name;
    EXPECT_EQ(paths->settings_file(), std::filesystem::path(c.config) / "settings.json") << c.name;
  }
  EXPECT_FALSE(resolve_app_paths(fake_env({})).ok());
  // A relative HOME is as useless as none: it gives an error, not a path that depends on the
  // current directory.
  EXPECT_FALSE(resolve_app_paths(fake_env({{"HOME", "relative"}})).ok());
}

TEST(AppPaths, PolicyFileLocation) {
  EXPECT_EQ(managed_config_path(fake_env({})), "/etc/ZevuzovIvu/desktop.json");
  // An empty ProgramData is treated as unset, so the path does not shrink to one directly under
  // the root.
  EXPECT_EQ(managed_config_path(fake_env({{"ProgramData", ""}})), "/etc/ZevuzovIvu/desktop.json");
  EXPECT_EQ(managed_config_path(fake_env({{"ProgramData", "/srv/pd"}})), "/srv/pd/ZevuzovIvu/desktop.json");
}

}  // namespace
}  // namespace varnisk::state
