// The secure browser's idle lock on the headless desktop, with the main loop's
// time in the test's hands: only the window's real input holds the lock off,
// never what the page does (its own loads and navigations), and the window is
// locked at the first 15-second check past its limit.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "core/async_runtime.h"
#include "core/clock.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_main_loop.h"
#include "securebrowser/secure_browser.h"
#include "support/main_loop_pump.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::securebrowser {
namespace {

using namespace std::chrono_literals;

class SecureBrowserIdleLock : public ::testing::Test {
 protected:
  SecureBrowserIdleLock() {
    service_ = std::make_shared<SecureBrowserService>(SecureBrowserDeps{
        .state = *state_,
        .desktop = desktop_,
        .runtime = runtime_,
        .main_loop = loop_,
        .ask_policy = [](const std::string&) -> Result<PolicyAnswer> { return PolicyAnswer{"allow", ""}; },
    });
    desktop_.set_window_event_handler([this](const platform::WindowEvent& event) {
      service_->on_window_event(event);
      return true;
    });
  }

  // Opens a window with the given sessionTimeoutMin (on the command's own thread,
  // the loop driven meanwhile) and waits until its site has loaded; its label.
  std::string open(std::uint32_t session_timeout_min) {
    OpenArgs args;
    args.url = "https://org.test/";
    args.dlp.session_timeout_min = session_timeout_min;
    std::optional<Status> opened;
    const std::string label = "secure-browser-" + std::to_string(desktop_.created().size() + 1);
    std::thread worker([&] { opened = service_->secure_browser_open(args); });
    const bool loaded = varnisk::testing::pump_until(loop_, [&] {
      const auto* window = desktop_.window(label);
      return window && window->waiting.empty() && window->url == args.url;
    });
    worker.join();
    EXPECT_TRUE(opened && *opened) << (opened ? opened->error() : "no answer");
    EXPECT_TRUE(loaded);
    return label;
  }

  // Moves the loop's time a second at a time up to `last`, letting `at` act at each
  // second; the second at which the window went, if it did.
  std::optional<int> closed_at(const std::string& label, int last, const std::function<void(int second)>& at) {
    for (int second = 1; second <= last; ++second) {
      clock_.advance(1s);
      loop_.drain();
      if (!desktop_.has_window(label)) return second;
      at(second);
    }
    return std::nullopt;
  }

  varnisk::testing::TempFolder dir_;
  std::unique_ptr<state::State> state_ = varnisk::testing::make_state(dir_);
  core::ManualClock clock_;
  platform::headless::HeadlessMainLoop loop_{clock_};
  platform::headless::HeadlessDesktop desktop_;
  std::shared_ptr<SecureBrowserService> service_;
  core::AsyncRuntime runtime_{1, 1};  // first to go: its checks use the members above
};

TEST_F(SecureBrowserIdleLock, OnlyRealInputHoldsTheLockOff) {
  struct Case {
    std::string name;
    std::uint32_t session_timeout_min;
    std::set<int> input;       // seconds at which the user touches the window
    bool page_moves = false;   // the page reloads and navigates itself every 5 s
    std::optional<int> closed; // the second the window is locked and gone
  };
  const std::vector<Case> cases = {
      {"no input: the first check past a minute", 1, {}, false, 75},
      {"a page that loads and navigates itself all the time", 1, {}, true, 75},
      {"input at 50 s: a minute later, at the next check", 1, {50}, false, 120},
      {"the last input counts", 1, {10, 50, 100}, true, 165},
      {"input just before each check", 1, {14, 29, 44, 59, 74, 89, 104, 119}, false, 180},
      {"two minutes", 2, {}, false, 135},
      {"no idle lock", 0, {}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(c.session_timeout_min);
    const auto closed = closed_at(label, 200, [&](int second) {
      if (c.input.contains(second)) desktop_.user_input(label);
      if (c.page_moves && second % 5 == 0) {
        // A navigation the page starts, then a reload of what it shows.
        const std::string url = "https://org.test/?n=" + std::to_string(second);
        EXPECT_TRUE(desktop_.user_navigate(label, url));
        desktop_.page_started(label, url);
        desktop_.page_finished(label, url);
      }
    });
    EXPECT_EQ(closed, c.closed);
    (void)desktop_.destroy(label);
  }
}

// A locked window whose close never comes through keeps the locked page: no
// navigation leaves it (the back button's, the address field's, the site
// check's). At the next check it goes, whatever input it has had since.
TEST_F(SecureBrowserIdleLock, ALockedWindowNeverLeavesItsPageAndGoesAtTheNextCheck) {
  const std::string label = open(1);
  int refused_closes = 0;
  desktop_.set_window_event_handler([&](const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEventKind::CloseRequested) {
      ++refused_closes;
      return false;
    }
    service_->on_window_event(event);
    return true;
  });
  const std::string lock = blocked_page_url("locked", "", "timeout");
  EXPECT_EQ(closed_at(label, 75, [](int) {}), std::nullopt);
  ASSERT_GE(refused_closes, 1);
  EXPECT_EQ(desktop_.window(label)->url, lock);

  EXPECT_FALSE(desktop_.user_navigate(label, "https://org.test/"));  // back to the site
  EXPECT_FALSE(desktop_.user_navigate(label, "https://elsewhere.test/"));
  EXPECT_FALSE(desktop_.user_navigate(label, blocked_page_url("blocked", "org.test", "policy")));
  EXPECT_TRUE(desktop_.user_navigate(label, lock));  // a reload of the locked page
  EXPECT_EQ(desktop_.window(label)->url, lock);
  desktop_.user_input(label);

  EXPECT_EQ(closed_at(label, 15, [](int) {}), 15);  // the check at 90 s
}

}  // namespace
}  // namespace varnisk::securebrowser
