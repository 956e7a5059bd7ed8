#pragma once
// The meetings' windows on the headless desktop: the server's meeting page open in "main" and
// "w1", a manual clock the main loop's delayed work falls due by, window placement, and the
// events the program sent, by name. The fixture base of the remote-control and share-panel tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_window_placement.h"
#include "support/log_capture.h"

namespace varnisk::testing {

class MeetingWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* label : {"main", "w1"}) {
      platform::WindowOptions options;
      options.label = label;
      options.url = "https://hub.example/meet";
      ASSERT_TRUE(desktop.create_window(options, {}));
    }
  }

  // The events named `event` the program sent, in order.
  std::vector<platform::headless::EmittedEvent> events_named(std::string_view event) const {
    std::vector<platform::headless::EmittedEvent> out;
    for (const auto& e : desktop.events()) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }

  LogCapture log;
  core::ManualClock clock;
  platform::headless::HeadlessMainLoop loop{clock};
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessWindowPlacement placement{desktop};
};

}  // namespace varnisk::testing
