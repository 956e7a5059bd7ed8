// The assembled program's page commands: what its dispatcher takes is the command table,
// whole, each name installed once and running where the table says.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "commands/command_table.h"
#include "support/app_harness.h"

namespace varnisk::app {
namespace {

class AppCommands : public varnisk::testing::AppHarness {};

// "name: sync, installed 1 time(s)", so that a difference reads as the command it is about.
std::string registration_text(std::string_view name, commands::Runs runs, int times) {
  return std::string(name) + ": " + (runs == commands::Runs::sync ? "sync" : "async") + ", installed " +
         std::to_string(times) + " time(s)";
}

TEST_F(AppCommands, TheDispatcherTakesEveryCommandOfTheTableOnceAndNothingElse) {
  state::Settings settings;
  settings.server = "https://hub.example";
  // Set-up installs the last commands (sync, the secure browser): the program as it runs.
  start({.settings = std::move(settings),
         .notifications = varnisk::testing::kEveryNotificationFeature,
         .launch = LaunchOptions{}});
  std::vector<std::string> expected;
  for (const auto& spec : commands::command_table()) expected.push_back(registration_text(spec.name, spec.runs, 1));
  std::vector<std::string> own;
  std::vector<std::string> plugin;
  for (const auto& entry : app->dispatcher().registrations()) {
    auto& into = entry.name.starts_with("plugin:") ? plugin : own;
    into.push_back(registration_text(entry.name, entry.runs, entry.times));
  }
  EXPECT_EQ(expected.size(), 54u);
  EXPECT_EQ(own, expected);
  // The one shell plugin command the program carries out itself (the share panel's drag areas).
  EXPECT_EQ(plugin, std::vector<std::string>{registration_text("plugin:window|start_dragging", commands::Runs::sync, 1)});
  // The admission tables name the same commands.
  const auto& admitted = app->capabilities().tables().commands;
  std::set<std::string> table_names;
  for (const auto& spec : commands::command_table()) table_names.emplace(spec.name);
  EXPECT_EQ(std::set<std::string>(admitted.begin(), admitted.end()), table_names);
}

}  // namespace
}  // namespace varnisk::app
