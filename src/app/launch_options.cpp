#include "app/launch_options.h"

#include <algorithm>

#include "shell/app_links.h"
#include "shell/office_files.h"

namespace varnisk::app {

LaunchOptions parse_launch_options(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::vector<std::string>& schemes) {
  LaunchOptions options;
  // Byte for byte: "--HIDDEN" or "--hidden=1" are not a hidden start. Linux has
  // no packaged start-up task, so this is the only way to start hidden.
  options.hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
  options.files = shell::collect_office_files(args, cwd);
  options.link = shell::launch_link(args, schemes);
  options.action = launch_action(args);
  return options;
}

LaunchAction launch_action(const std::vector<std::string>& args) {
  const auto given = [&](std::string_view argument) { return std::find(args.begin(), args.end(), argument) != args.end(); };
  if (given(kQuitArgument)) return LaunchAction::Quit;
  if (given(kAboutArgument)) return LaunchAction::About;
  return LaunchAction::None;
}

}  // namespace varnisk::app
