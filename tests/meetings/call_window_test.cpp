// The incoming-call window: its id rule, query, title, place and life.
#include "meetings/call_window.h"

#include <gtest/gtest.h>

#include "notify/notification.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_window_placement.h"

namespace varnisk::meetings {
namespace {

// Sets neither lang, video nor ring, so the tests that use it unchanged also pin the defaults of
// CallInfo: lang=tr, video=0 and no ring parameter.
shell::CallInfo call(std::string id = "abc-123") {
  shell::CallInfo info;
  info.call_id = std::move(id);
  info.caller = "Ayşe Öz";
  info.labels = {{"incoming", "Incoming call"}, {"answer", "Answer"}, {"decline", "Decline"}, {"video", "Video"}};
  return info;
}

TEST(CallWindow, CallIds) {
  // 64 characters is the longest id accepted; the 65 below is the first length refused.
  for (const std::string& id : {std::string("abc-123"), std::string(64, 'a'), std::string("A-9")}) {
    EXPECT_TRUE(notify::is_valid_call_id(id)) << id;
  }
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a_b"), std::string("a b"),
                               std::string("ä")}) {
    EXPECT_FALSE(notify::is_valid_call_id(id)) << id;
  }
}

TEST(CallWindow, QueryAndTitle) {
  auto info = call();
  // Values are form-encoded byte by byte: a space becomes +, and ş, which is C5 9F in UTF-8,
  // becomes %C5%9F. Labels follow in key order, not in the order call() lists them, each key
  // prefixed with l_.
  EXPECT_EQ(call_window_query(info),
            "id=abc-123&caller=Ay%C5%9Fe+%C3%96z&video=0&lang=tr"
            "&l_answer=Answer&l_decline=Decline&l_incoming=Incoming+call&l_video=Video");
  EXPECT_EQ(call_window_title(info), "Incoming call \u2014 Ayşe Öz");

  info.video = true;
  info.ring = true;
  info.lang = "ar";
  info.caller = std::string(200, 'n');
  info.labels = {{"x-y", "dropped"}, {"incoming", std::string(100, 'i')}};
  // The query cuts the caller to 120 characters and a label to 80, and leaves out the label whose
  // key has a hyphen. The title has its own limit: the same caller is cut to 60 there, while the
  // label keeps all 100.
  EXPECT_EQ(call_window_query(info), "id=abc-123&caller=" + std::string(120, 'n') + "&video=1&lang=ar&ring=1&l_incoming=" +
                                         std::string(80, 'i'));
  EXPECT_EQ(call_window_title(info), std::string(100, 'i') + " \u2014 " + std::string(60, 'n'));

  // Without an "incoming" label the title still needs a first half, so a fixed name takes its
  // place.
  info.labels.clear();
  EXPECT_EQ(call_window_title(info), "Varnisk Hub \u2014 " + std::string(60, 'n'));
}

TEST(CallWindow, AtMostTheFirstEightLabelsAreLookedAt) {
  auto info = call();
  info.labels.clear();
  for (char c = 'a'; c <= 'j'; ++c) info.labels[std::string(1, c)] = "v";
  EXPECT_EQ(call_window_query(info), "id=abc-123&caller=Ay%C5%9Fe+%C3%96z&video=0&lang=tr"
                                     "&l_a=v&l_b=v&l_c=v&l_d=v&l_e=v&l_f=v&l_g=v&l_h=v");
  info.labels["_"] = "skipped but counted";  // sorts first
  // "_" sorts before "a" and uses up one of the eight places, which leaves room for a to g and
  // pushes h out.
  EXPECT_EQ(call_window_query(info).find("l_h="), std::string::npos);
}

TEST(CallWindow, PlacedNearTheBottomRightOfThePrimaryDisplay) {
  EXPECT_FALSE(call_window_position({{0, 0, 1920, 1080, 1.0, false}}));
  // The primary display is 3840x2160 at scale 2, so 1920x1080 in logical units. A window of
  // 360x150 at 1540,870 leaves 20 to the right edge and 60 to the bottom. The first display is
  // passed over although it is listed first.
  const auto at = call_window_position({{-1920, 0, 1920, 1080, 1.0, false}, {0, 0, 3840, 2160, 2.0, true}});
  ASSERT_TRUE(at);
  EXPECT_EQ(std::pair(at->x, at->y), std::pair(1540, 870));
}

TEST(CallWindow, OpensOncePerCallAndClosesAsTheUserWould) {
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessWindowPlacement placement(desktop);
  // A bad id is refused before a window is created, as the empty label list shows.
  EXPECT_EQ(open_call_window(desktop, placement, call("a_b")).error(), "invalid call");
  EXPECT_TRUE(desktop.labels().empty());

  ASSERT_TRUE(open_call_window(desktop, placement, call()));
  const auto* window = desktop.window("call-abc-123");
  ASSERT_TRUE(window);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(window->url.rfind("varnisk://localhost/call.html?id=abc-123&", 0), 0u);
  EXPECT_EQ(window->options.width, 360);
  EXPECT_EQ(window->options.height, 150);
  const auto& style = window->options.style;
  EXPECT_TRUE(style.decorated && style.always_on_top && style.focus_on_show && style.audio_without_gesture);
  EXPECT_FALSE(style.resizable || style.minimizable || style.maximizable || style.skip_taskbar);
  EXPECT_EQ(std::pair(style.position->x, style.position->y), std::pair(1540, 870));
  EXPECT_TRUE(window->focused);
  EXPECT_FALSE(window->handlers.navigation("https://evil.example/", true));  // stays on its own page

  (void)desktop.hide("call-abc-123");
  // The window was hidden first, so being visible afterwards proves that the second open showed it
  // again. The old title proves that the existing window was kept and the changed caller ignored.
  auto changed = call();
  changed.caller = "Someone else";
  ASSERT_TRUE(open_call_window(desktop, placement, changed));
  EXPECT_EQ(desktop.created().size(), 1u);
  EXPECT_TRUE(desktop.window("call-abc-123")->visible);
  EXPECT_EQ(desktop.window("call-abc-123")->title, "Incoming call \u2014 Ayşe Öz");

  // An invalid id and a valid id without a window both leave the open call alone.
  close_incoming_call_window(desktop, "a b");
  close_incoming_call_window(desktop, "other");
  EXPECT_TRUE(desktop.has_window("call-abc-123"));
  close_incoming_call_window(desktop, "abc-123");
  EXPECT_FALSE(desktop.has_window("call-abc-123"));
  close_incoming_call_window(desktop, "abc-123");  // already gone: nothing

  // The window has to be gone by now: with one still open for this id, nothing would be created
  // and the prepared failure would not be met.
  desktop.fail_next_create("window system gone");
  EXPECT_EQ(open_call_window(desktop, placement, call()).error(), "window system gone");
}

}  // namespace
}  // namespace varnisk::meetings
