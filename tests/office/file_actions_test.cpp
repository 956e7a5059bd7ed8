// The tray's and the pages' file items: the desktop's dialog, then the office flow.
#include "office/file_actions.h"

#include <gtest/gtest.h>

#include "core/async_runtime.h"
#include "platform/headless/headless_services.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::office {
namespace {

struct FileActionsRig {
  explicit FileActionsRig(state::Managed managed = {})
      : state(testing::make_state(folder, {}, std::move(managed))) {}

  // Signed out: the chosen files wait for the sign-in.
  FileActionsControl actions() {
    OfficeServices services{*state, notices, main_window};
    return FileActionsControl(
        *state, chooser,
        OfficeOpenerDeps{services, pending, session, [] {}, runtime},
        LocalCopyDeps{services, session, location, loop, chooser, runtime});
  }
  std::vector<std::filesystem::path> opened() { return pending.copy(); }

  testing::TempFolder folder;
  std::unique_ptr<state::State> state;
  platform::headless::HeadlessFileChooser chooser;
  core::Guarded<std::vector<std::filesystem::path>> pending;
  testing::FakeNotices notices;
  testing::FakeMainWindow main_window;
  testing::FakeRunningSession session;  // none: signed out
  testing::FakeMainWindowLocation location;
  testing::FakeMainLoop loop;
  core::AsyncRuntime runtime{1, 1};
};

TEST(FileActions, TheChosenFilesGoToTheOfficeFlow) {
  FileActionsRig rig;
  auto actions = rig.actions();
  actions.pick_and_open();
  ASSERT_EQ(rig.chooser.requests.size(), 1u);
  EXPECT_TRUE(rig.opened().empty());  // nothing before the user answers
  const auto a = (rig.folder / "a.docx").string();
  const auto b = (rig.folder / "b.xlsx").string();
  testing::TempFolder::write(a, "x");
  testing::TempFolder::write(b, "x");
  ASSERT_TRUE(rig.chooser.answer({a, b}));
  // At once, on the thread of the answer.
  EXPECT_EQ(rig.opened(), (std::vector<std::filesystem::path>{a, b}));
}

TEST(FileActions, ThePolicyThatDisablesOpeningFilesShowsNoDialog) {
  state::Managed managed;
  managed.disable_file_open = true;
  FileActionsRig rig(managed);
  rig.actions().pick_and_open();
  EXPECT_TRUE(rig.chooser.requests.empty());
  EXPECT_TRUE(rig.opened().empty());
}

}  // namespace
}  // namespace varnisk::office
