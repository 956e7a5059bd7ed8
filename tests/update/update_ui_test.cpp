// The updater's face on the desktop: the status event, the dialogs and the restart, each
// handed to the main thread.
#include "update/update_ui.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_main_loop.h"
#include "support/temp_folder.h"

namespace varnisk::update {
namespace {

// Holds the headless parts that outlive each interface object. The step callbacks capture this, so
// a rig must stay in place while they can run.
struct UiRig {
  DesktopUpdateUi ui() {
    return DesktopUpdateUi(loop, desktop, dialogs, {[this] { steps.push_back("before"); },
                                                    [this] { steps.push_back("after failure"); }});
  }

  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessDialogs dialogs;
  std::vector<std::string> steps;
};

TEST(DesktopUpdateUi, TheStatusGoesToTheAboutWindowOnTheMainThread) {
  UiRig rig;
  // The temporary interface object is gone before the loop drains, so the queued work must not
  // depend on it.
  rig.ui().emit_status(R"({"phase":"idle"})");
  // Nothing may reach the desktop until the main loop runs the task.
  EXPECT_TRUE(rig.desktop.events().empty());
  rig.loop.drain();
  ASSERT_EQ(rig.desktop.events().size(), 1u);
  EXPECT_EQ(rig.desktop.events()[0].event, "varnisk://update");
  EXPECT_EQ(rig.desktop.events()[0].payload, R"({"phase":"idle"})");
  EXPECT_EQ(rig.desktop.events()[0].target, "about");
}

TEST(DesktopUpdateUi, ADialogShowsOnTheMainThreadAndAnswers) {
  UiRig rig;
  // The answer is scripted beforehand because the dialog is shown and answered inside the drain.
  rig.dialogs.script_message_answers({platform::headless::MessageAnswer::Ok});
  std::optional<bool> answer;
  // The callback writes to a local by reference, which is still alive when the drain calls it.
  rig.ui().show_dialog({"Update", "A new version", "Install", "Later", true, DialogFollowUp::None}, "about",
                       [&](bool accepted) { answer = accepted; });
  EXPECT_TRUE(rig.dialogs.messages().empty());
  rig.loop.drain();
  ASSERT_EQ(rig.dialogs.messages().size(), 1u);
  EXPECT_EQ(rig.dialogs.messages()[0].title, "Update");
  EXPECT_EQ(rig.dialogs.messages()[0].parent_label, "about");
  EXPECT_TRUE(rig.dialogs.messages()[0].warning);
  EXPECT_EQ(answer, true);
}

TEST(DesktopUpdateUi, AProgramThatCannotRunIsRefusedBeforeTheExitSteps) {
  UiRig rig;
  testing::TempFolder folder;
  testing::TempFolder::write(folder / "varnisk-hub", "not a program");  // not executable
  const Status restarted = rig.ui().restart(folder / "varnisk-hub");
  ASSERT_FALSE(restarted);
  // Only the fixed start of the message is compared; the rest gives the cause.
  EXPECT_TRUE(restarted.error().starts_with("program çalıştırılamıyor: ")) << restarted.error();
  // A count of zero shows that the refusal came straight back, with no task left on the main loop.
  EXPECT_EQ(rig.loop.drain(), 0u);
  // Neither callback ran: the refusal comes before the exit steps, so there is nothing to restore
  // afterwards.
  EXPECT_TRUE(rig.steps.empty());
}

}  // namespace
}  // namespace varnisk::update
