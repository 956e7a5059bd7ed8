/*
 * Runs the folder picker and the local copy command through a real dispatcher, with fakes for the
 * window, the session, the main loop and the file chooser. A test sets chooser_answer before its
 * call; the fake chooser records the kind of each request and then either gives that answer or
 * drops the callback.
 */
#include "commands/office_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/command_call.h"

namespace varnisk::commands {
namespace {

class OfficeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state = varnisk::testing::make_state(folder);
    state->settings.with([](state::Settings& s) { s.server = "https://hub.example"; });
    // Posted tasks run inside the post itself, so no loop has to be turned before the chooser is
    // asked.
    loop.on_post = [](std::function<void()> task) { task(); };
    chooser.on_choose = [this](platform::FileRequest request, std::function<void(std::vector<std::string>)> answer) {
      choosers.push_back(request.kind);
      if (chooser_answer) return answer(*chooser_answer);
      // No answer: the dialog went away and its callback with it.
    };
    register_office_commands(dispatcher,
                             {{*state, notices, main_window}, session, main_window_location, loop, chooser, runtime});
  }

  // The answer of one call, from whichever thread gives it.
  Answer call(const std::string& command, core::Json args = core::Json::object(), const std::string& label = "main") {
    return varnisk::testing::call_command(dispatcher, {command, std::move(args), label, "https://hub.example/docs", {}});
  }
  static std::string text(const Answer& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state;
  varnisk::testing::FakeNotices notices;
  varnisk::testing::FakeMainWindow main_window;
  varnisk::testing::FakeRunningSession session;
  varnisk::testing::FakeMainWindowLocation main_window_location;
  varnisk::testing::FakeMainLoop loop;
  varnisk::testing::FakeFileChooser chooser;
  // The dispatcher and then the runtime are destroyed while the state and the fakes above, which
  // the registered bodies use, still exist.
  core::AsyncRuntime runtime{2, 1};
  Dispatcher dispatcher{runtime};
  std::optional<std::vector<std::string>> chooser_answer;
  std::vector<platform::FileRequest::Kind> choosers;
};

TEST_F(OfficeCommands, PickFolderAnswersThePathNullOrAClosedChannel) {
  chooser_answer = std::vector<std::string>{"/home/u/Sync"};
  EXPECT_EQ(text(call("pick_folder")), "\"/home/u/Sync\"");
  // An empty list is an answer without a path and gives null; below, no answer at all gives an
  // error.
  chooser_answer = std::vector<std::string>{};
  EXPECT_EQ(text(call("pick_folder")), "null");
  chooser_answer.reset();
  EXPECT_EQ(text(call("pick_folder")), "error: channel closed");
  EXPECT_EQ(choosers, std::vector<platform::FileRequest::Kind>(3, platform::FileRequest::Kind::Folder));
}

TEST_F(OfficeCommands, SaveLocalCopyRejectsBeforeAnyDialog) {
  // A null id passes the argument check and gets as far as the link check. The 5 is rejected for
  // its type first, so arguments are read before the link is looked at.
  EXPECT_EQ(text(call("save_local_copy", {{"nodeId", nullptr}})), "error: not-linked");
  EXPECT_EQ(text(call("save_local_copy", {{"nodeId", 5}})).rfind("error: invalid args `nodeId`", 0), 0u);
  EXPECT_TRUE(choosers.empty());
}

}  // namespace
}  // namespace varnisk::commands
