// check_update and install_update as pages call them, against the update server.
#include "commands/update_commands.h"

#include <gtest/gtest.h>
#include "support/command_call.h"

#include <future>

#include "update/update_rig.h"

namespace varnisk::commands {
namespace {

class UpdateCommands : public update::testing::UpdateWorld {
 protected:
  // The command's answer: its JSON, or "error: " and the rejection text.
  std::string call(const std::string& command, const std::string& window = "about") {
    const auto answer = varnisk::testing::call_command(
        dispatcher, {command, core::Json::object(), window, "varnisk://localhost/about.html", {}});
    return varnisk::testing::answer_text(answer);
  }

  core::AsyncRuntime runtime{2, 2};
  Dispatcher dispatcher{runtime};
};

TEST_F(UpdateCommands, AnswersAndRejectionsAsPagesSeeThem) {
  auto state = make_state();
  auto updater = make_updater(*state);
  register_update_commands(dispatcher, updater);

  EXPECT_EQ(call("install_update"), "error: no update");
  peer.answer_no_content();
  EXPECT_EQ(call("check_update"), "null");
  peer.answer_manifest(manifest("1.2.0", "p.tar.gz", "sig"));
  EXPECT_EQ(call("check_update"), R"({"version":"1.2.0","notes":"What is new"})");
  EXPECT_EQ(recorder->copy(recorder->dialogs).back().parent, "about");
  peer.answer(500, "");
  EXPECT_EQ(call("check_update"), "error: server");

  // The pending update from the second check has a signature that is no minisign file;
  // the page's installation shows no dialog.
  EXPECT_EQ(call("install_update"), "error: signature");
  EXPECT_EQ(recorder->copy(recorder->dialogs).size(), 3u);

  const auto package = make_package("p.tar.gz", "new program 1.2.0");
  peer.answer_manifest(manifest("1.2.0", "p.tar.gz", update::testing::sign(dir, keys, package, "version:1.2.0")));
  EXPECT_EQ(call("check_update"), R"({"version":"1.2.0","notes":"What is new"})");
  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(recorder->copy(recorder->restarts).size(), 1u);
}

}  // namespace
}  // namespace varnisk::commands
