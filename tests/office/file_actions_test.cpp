// The tray's and the pages' file items: the desktop's dialog, then the office flow.
#include "office/file_actions.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_services.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::office {
namespace {

struct FileActionsRig {
  explicit FileActionsRig(state::Managed managed = {}) : state(testing::make_state(folder, {}, std::move(managed))) {
    files.on_open = [this](std::vector<std::filesystem::path> paths) { opened.push_back(std::move(paths)); };
  }

  FileActionsControl actions() {
    return FileActionsControl(*state, chooser, files, LocalCopyDeps{{*state, notices, main_window}, {}, {}, {}, {}});
  }

  testing::TempFolder folder;
  std::unique_ptr<state::State> state;
  platform::headless::HeadlessFileChooser chooser;
  testing::FakeOfficeFiles files;
  testing::FakeNotices notices;
  testing::FakeMainWindow main_window;
  std::vector<std::vector<std::filesystem::path>> opened;
};

TEST(FileActions, TheChosenFilesGoToTheOfficeFlow) {
  FileActionsRig rig;
  auto actions = rig.actions();
  actions.pick_and_open();
  ASSERT_EQ(rig.chooser.requests.size(), 1u);
  EXPECT_TRUE(rig.opened.empty());  // nothing before the user answers
  ASSERT_TRUE(rig.chooser.answer({"/home/u/a.docx", "/home/u/b.xlsx"}));
  EXPECT_EQ(rig.opened, (std::vector<std::vector<std::filesystem::path>>{{"/home/u/a.docx", "/home/u/b.xlsx"}}));
}

TEST(FileActions, ThePolicyThatDisablesOpeningFilesShowsNoDialog) {
  state::Managed managed;
  managed.disable_file_open = true;
  FileActionsRig rig(managed);
  rig.actions().pick_and_open();
  EXPECT_TRUE(rig.chooser.requests.empty());
  EXPECT_TRUE(rig.opened.empty());
}

}  // namespace
}  // namespace varnisk::office
