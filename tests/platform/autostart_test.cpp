// Start at sign-in as an XDG autostart entry: what it says, that the desktop's
// own validator accepts it, and how a user's own changes to it are read.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/atomic_file.h"
#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

// The answer of enabled(), none when it failed.
std::optional<bool> state_of(const XdgAutostart& autostart) {
  auto enabled = autostart.enabled();
  return enabled ? std::optional<bool>(*enabled) : std::nullopt;
}

bool validator_accepts(const std::filesystem::path& entry) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return true;
  const std::string command = "desktop-file-validate '" + entry.string() + "'";
  return std::system(command.c_str()) == 0;
}

TEST(XdgAutostart, WritesAValidEntryThatStartsHidden) {
  varnisk::testing::TempFolder folder;
  // The folder is made on the first switch-on; a space in the program's path is quoted.
  XdgAutostart autostart(folder / "config" / "autostart", "com.varnisk.hub", "Varnisk Hub",
                         folder / "my programs" / "varnisk-hub");
  EXPECT_EQ(state_of(autostart), false);
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.entry_path(), folder / "config" / "autostart" / "com.varnisk.hub.desktop");
  EXPECT_EQ(state_of(autostart), true);

  const auto text = core::read_whole_file(autostart.entry_path());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"" + (folder / "my programs" / "varnisk-hub").string() + "\" --hidden\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("\nIcon=com.varnisk.hub\n"), std::string::npos);
  EXPECT_TRUE(validator_accepts(autostart.entry_path())) << *text;

  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_TRUE(autostart.set_enabled(false));  // already off
}

TEST(XdgAutostart, UserSwitchesInTheEntryCountAsOff) {
  varnisk::testing::TempFolder folder;
  XdgAutostart autostart(folder.path(), "com.varnisk.hub", "Varnisk Hub", "/usr/bin/varnisk-hub");
  const auto entry = autostart.entry_path();
  for (const auto* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    varnisk::testing::TempFolder::write(entry, "[Desktop Entry]\nType=Application\nExec=x\n" + std::string(line) + "\n");
    EXPECT_EQ(state_of(autostart), false) << line;
  }
  // The same key in another group is not ours to read.
  varnisk::testing::TempFolder::write(entry, "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(state_of(autostart), true);
}

TEST(XdgAutostart, AProgramTheDesktopCannotStartIsRefused) {
  varnisk::testing::TempFolder folder;
  for (const auto* program : {"varnisk-hub", "/opt/a\nb/varnisk-hub"}) {
    XdgAutostart autostart(folder.path(), "com.varnisk.hub", "Varnisk Hub", program);
    EXPECT_FALSE(autostart.set_enabled(true)) << program;
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  }
}

TEST(DesktopExecArgument, QuotesAndEscapesAsTheEntryFormatAsks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/varnisk-hub", "/usr/bin/varnisk-hub"},
      {"/opt/my app/hub", "\"/opt/my app/hub\""},
      {"/opt/100%/hub", "/opt/100%%/hub"},
      {"/opt/a$b/hub", "\"/opt/a\\\\$b/hub\""},
      {"/opt/a\"b/hub", "\"/opt/a\\\\\"b/hub\""},
      {"", "\"\""},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(desktop_exec_argument(argument), expected) << argument;
}

}  // namespace
}  // namespace varnisk::platform
