// Self-update in the running program: the about page's check reaches the about
// window as "varnisk://update" events and shows its dialog through the desktop.
#include "app/app.h"

#include <gtest/gtest.h>

#include "config/embedded_files.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_main_loop.h"
#include "support/eventually.h"
#include "support/state_fixture.h"

namespace varnisk::app {
namespace {

TEST(UpdateApp, AboutPageCheckEmitsStatusesToTheAboutWindowAndShowsTheDialog) {
  varnisk::testing::TempFolder folder;
  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessDesktop desktop;
  auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
  ASSERT_TRUE(context);
  auto capabilities = config::CapabilityStore::create(context->capabilities);
  ASSERT_TRUE(capabilities);
  state::AppPaths paths{folder / "config", folder / "data", folder / "data" / "logs"};
  App app(AppServices{loop, desktop, desktop, desktop, desktop}, std::move(*context), std::move(*capabilities), paths,
          varnisk::testing::make_state(folder));
  ASSERT_TRUE(app.install_handlers());
  ASSERT_TRUE(app.setup_app({}));

  // No server yet: the check fails at once with no_server.
  desktop.call_command("about", "varnisk://localhost/about.html", "check_update");
  ASSERT_TRUE(varnisk::testing::eventually([&] {
    loop.drain();
    return !desktop.messages().empty();
  }));
  std::vector<std::string> payloads;
  for (const auto& e : desktop.events()) {
    if (e.event != "varnisk://update") continue;
    EXPECT_EQ(e.target, "about");
    payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"phase":"checking"})", R"({"phase":"failed","reason":"no_server"})"}));
  const auto& box = desktop.messages().back();
  EXPECT_EQ(box.parent_label, "about");
  EXPECT_TRUE(box.warning);
  EXPECT_FALSE(box.cancel_label);
  EXPECT_EQ(box.ok_label, std::string(state::localized_text(app.state().ui_language, "upd_ok")));
}

}  // namespace
}  // namespace varnisk::app
