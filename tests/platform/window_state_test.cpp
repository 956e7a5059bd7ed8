// The window-state file: what is remembered, what a damaged file gives, which
// windows are left out.
#include "platform/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

TEST(WindowState, RemembersAppWindowsAcrossAWriteAndARead) {
  testing::TempFolder folder;
  const auto file = folder / "config" / std::string(kWindowStateFile);
  {
    WindowStateStore store(file);
    EXPECT_FALSE(store.saved("main"));
    store.update("main", {-40, 25, 1100, 700, true, false, false, true});
    store.update("w3", {10, 20, 900, 560, false, false, true, true});
    for (const char* label : {"about", "quick-reply", "share-panel"}) store.update(label, {1, 2, 3, 4});
    ASSERT_TRUE(store.save());
  }
  WindowStateStore again(file);
  EXPECT_EQ(again.saved("main"), (WindowGeometry{-40, 25, 1100, 700, true, false, false, true}));
  EXPECT_EQ(again.saved("w3"), (WindowGeometry{10, 20, 900, 560, false, false, true, true}));
  for (const char* label : {"about", "quick-reply", "share-panel"}) EXPECT_FALSE(again.saved(label)) << label;
}

TEST(WindowState, BrokenEntriesAndFilesAreSkipped) {
  const auto states = parse_window_states(R"({
    "main": {"x": 5, "y": 6, "width": 800, "height": 600, "maximized": false, "fullscreen": false,
             "visible": true, "decorated": true},
    "w1": {"x": 5, "y": 6, "width": 0, "height": 600},
    "w2": {"x": 5.5, "y": 6, "width": 800, "height": 600},
    "w3": {"x": 5, "y": 99999999999, "width": 800, "height": 600},
    "w4": "tall",
    "about": {"x": 5, "y": 6, "width": 800, "height": 600}
  })");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main").width, 800);
  for (const char* text : {"", "[]", "{\"main\": {}", "{\"main\": {\"x\": 1}, \"main\": {\"x\": 2}}"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

TEST(WindowState, TheFileKeepsABoundedNumberOfWindows) {
  testing::TempFolder folder;
  WindowStateStore store(folder / "state.json");
  for (std::size_t i = 0; i < kWindowStateLimit + 10; ++i) store.update("w" + std::to_string(i), {0, 0, 10, 10});
  store.update("main", {0, 0, 10, 10});
  ASSERT_TRUE(store.save());
  const auto read = parse_window_states(testing::TempFolder::read(folder / "state.json"));
  EXPECT_EQ(read.size(), kWindowStateLimit + 1);
  EXPECT_TRUE(read.contains("main"));
}

}  // namespace
}  // namespace varnisk::platform
