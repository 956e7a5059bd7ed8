// The README's table of where the program's files live names every file and folder the program
// keeps, as the code names them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/backend.h"
#include "platform/linux/held_input_record.h"
#include "platform/single_instance.h"
#include "platform/window_state.h"
#include "securebrowser/secure_browser.h"

namespace varnisk::app {
namespace {

// Returns the text from the heading up to the next second-level heading; a "###" line does not end
// it. If no such heading follows, the length from npos runs past the end and substr stops at the
// end of the file. An unreadable README or a missing heading gives an empty string.
std::string files_table() {
  std::ifstream in(std::string(VARNISK_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const auto start = readme.find("## Where its files live");
  if (start == std::string::npos) return {};
  return readme.substr(start, readme.find("\n## ", start + 1) - start);
}

TEST(ReadmeFiles, TheTableNamesEveryFileAndFolderTheProgramKeeps) {
  const std::string table = files_table();
  ASSERT_FALSE(table.empty());
  for (const std::string_view name :
       {platform::kWindowStateFile, kWebViewDataFolder, kWebViewCacheFolder, securebrowser::kPlainDataFolder,
        securebrowser::kGatewayDataFolder, platform::kProfileLockFile, platform::kProfileLockFolder, platform::kInstanceLockFile,
        platform::kInstanceSocketFile, platform::kHeldInputFile}) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    // No closing backtick, so a name with more after it inside the code span, such as a slash,
    // still counts; the quoted form must match whole.
    const std::string code = "`" + std::string(name);
    EXPECT_TRUE(table.find(quoted) != std::string::npos || table.find(code) != std::string::npos) << name;
  }
  // This path is written out here, not taken from a constant, so the README and this line must
  // change together.
  EXPECT_NE(table.find("$XDG_RUNTIME_DIR/varnisk-hub/"), std::string::npos);
}

}  // namespace
}  // namespace varnisk::app
