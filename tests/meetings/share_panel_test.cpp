// The share panel: its rules as tables, then the panel on the headless desktop
// (opening, updates from the owner, actions back to the owner, closes, the
// saved position).
#include "meetings/share_panel.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/meeting_windows.h"
#include "support/temp_folder.h"

namespace varnisk::meetings {
namespace {

using Json = core::Json;
// Held as a std::string because the window lookups, event targets and placement calls below are
// compared and built with strings.
const std::string kPanel(kPanelLabel);

// A payload whose compact JSON text is exactly `bytes` long.
Json payload_of_size(std::size_t bytes) {
  Json p = {{"state", Json::object()}, {"pad", ""}};
  // The frame is measured with an empty pad, 21 bytes, so each added x grows the text by exactly
  // one byte: 32768 needs 32747 of them. `bytes` must not be below the frame's size, or the
  // unsigned subtraction wraps.
  const std::size_t base = core::dump_compact(p).size();
  p["pad"] = std::string(bytes - base, 'x');
  return p;
}

// The size limit is inclusive: 32768 bytes pass and 32769 fail. Apart from size, the payload must
// be an object whose "state" is itself an object, so a string state, a missing state, an array, a
// plain string and null are all refused.
TEST(SharePanelRules, Payloads) {
  EXPECT_TRUE(is_valid_share_state(Json{{"state", Json::object()}}));
  EXPECT_TRUE(is_valid_share_state(payload_of_size(32768)));
  EXPECT_FALSE(is_valid_share_state(payload_of_size(32769)));
  for (const auto& bad : {Json{{"state", "on"}}, Json{{"labels", Json::object()}}, Json::array(), Json("x"), Json()}) {
    EXPECT_FALSE(is_valid_share_state(bad)) << bad.dump();
  }
  // Counted as UTF-8 bytes: 32768 bytes of two-byte characters are accepted.
  Json wide = payload_of_size(32768);
  wide["pad"] = wide["pad"].get<std::string>().substr(2) + "é";
  EXPECT_EQ(core::dump_compact(wide).size(), 32768u);
  EXPECT_TRUE(is_valid_share_state(wide));
}

// Without a usable saved position the 560-wide panel is centred 12 below the top of the primary
// display: (1920 - 560) / 2 = 680. With no primary the first display serves: 1920 + 680 = 2600.
TEST(SharePanelRules, Placement) {
  using platform::DisplayInfo;
  // Position and size are given in physical pixels, then come the scale and whether the display is
  // the primary one.
  const DisplayInfo primary{0, 0, 1920, 1080, 1.0, true};
  const DisplayInfo right_hidpi{3840, 0, 3840, 2160, 2.0, false};  // logical (1920, 0) 1920 × 1080
  using Saved = std::optional<PanelPosition>;
  // A saved point at 1872 leaves 1920 - 1872 = 48 px on the display and is kept; 1873 leaves 47
  // and falls back to the default. The last row centres at -1921 + 680.5 = -1240.5, which becomes
  // -1241.
  struct Case {
    const char* what;
    Saved saved;
    std::vector<DisplayInfo> displays;
    platform::LogicalPoint at;
  } cases[] = {
      {"nothing saved", std::nullopt, {primary}, {680, 12}},
      {"saved on a display", PanelPosition{100.4, 200.5}, {primary}, {100, 201}},
      {"saved on a scaled display, in logical units", PanelPosition{2000, 900}, {primary, right_hidpi}, {2000, 900}},
      {"48 px overlap is enough", PanelPosition{1872, 1032}, {primary}, {1872, 1032}},
      {"47 px is not", PanelPosition{1873, 0}, {primary}, {680, 12}},
      {"the display is gone", PanelPosition{2500, 100}, {primary}, {680, 12}},
      {"not finite", PanelPosition{std::numeric_limits<double>::infinity(), 0}, {primary}, {680, 12}},
      {"no primary: the first", std::nullopt, {right_hidpi, DisplayInfo{0, 0, 1000, 800, 1.0, false}}, {2600, 12}},
      {"no display at all", PanelPosition{100, 100}, {}, {40, 40}},
      {"halves away from zero", std::nullopt, {DisplayInfo{-1921, 0, 1921, 1080, 1.0, true}}, {-1241, 12}},
  };
  for (const auto& c : cases) {
    const auto at = panel_placement(c.saved, c.displays);
    EXPECT_EQ(std::pair(at.x, at.y), std::pair(c.at.x, c.at.y)) << c.what;
  }
}

// A missing title and one that is not a string both give the default title.
TEST(SharePanelRules, TitleSizeAndCommands) {
  EXPECT_EQ(panel_title(Json{{"state", Json::object()}}), "Varnisk Hub");
  EXPECT_EQ(panel_title(Json{{"labels", {{"title", 7}}}}), "Varnisk Hub");
  std::string long_title;
  // Each ş takes two UTF-8 bytes, so 90 of them make 180 bytes. The expected 160 bytes are 80
  // whole letters, with none cut in half.
  for (int i = 0; i < 90; ++i) long_title += "ş";
  EXPECT_EQ(panel_title(Json{{"labels", {{"title", long_title}}}}), long_title.substr(0, 160));

  // Width is held to 180..720 and height to 44..280, each on its own: 1000 × 10 becomes 720 × 44.
  EXPECT_EQ(clamp_panel_size(1000, 10), (PanelSize{720, 44}));
  EXPECT_EQ(clamp_panel_size(236, 56), (PanelSize{236, 56}));
  EXPECT_EQ(clamp_panel_size(100, 500), (PanelSize{180, 280}));
  // Values that are not finite take the default 560 × 56 instead of the nearest bound; an infinite
  // height does not become 280.
  EXPECT_EQ(clamp_panel_size(std::nan(""), std::numeric_limits<double>::infinity()), (PanelSize{560, 56}));

  EXPECT_EQ(panel_command("react", "\U0001F44D")->dump(), R"({"emoji":"👍","type":"react"})");
  // The heart counts only with its variation selector U+FE0F; the bare U+2764 is among the refused
  // ones below.
  EXPECT_EQ(panel_command("react", "\u2764\uFE0F")->dump(), R"({"emoji":"❤️","type":"react"})");
  // An emoji sent along with any command other than "react" is dropped, not refused.
  EXPECT_EQ(panel_command("toggle_mic", "\U0001F44D")->dump(), R"({"type":"toggle_mic"})");
  // Refused here: a reaction without an emoji or with one that is not accepted, names in the wrong
  // case, and the empty name. "panel_closed" is refused too, since the panel page may not send the
  // message that the program itself sends to the owner.
  for (auto [action, emoji] : {std::pair<const char*, std::optional<std::string>>{"react", std::nullopt},
                               {"react", "\U0001F44E"}, {"react", "\u2764"}, {"panel_closed", std::nullopt},
                               {"Leave", std::nullopt}, {"", std::nullopt}}) {
    EXPECT_EQ(panel_command(action, emoji).error(), "invalid") << action;
  }
}

class SharePanelTest : public varnisk::testing::MeetingWindowsTest {
 protected:
  // Each call reads the same file in the fixture's folder, so a second panel in one test acts as
  // the next start of the program.
  std::unique_ptr<SharePanel> make_panel() {
    return std::make_unique<SharePanel>(SharePanelServices{loop, desktop, placement, {}},
                                        folder / "share-panel.json");
  }
  // The answer comes through a callback that writes into a local, so it has to run before this
  // returns; draining the loop sees to that. An empty result means no answer came, which is why
  // callers dereference twice: once for the answer, once for its status.
  std::optional<Status> open(SharePanel& panel, Json payload, const std::string& caller = "main") {
    std::optional<Status> out;
    panel.open(std::move(payload), caller, [&out](Status s) { out = std::move(s); });
    loop.drain();
    return out;
  }
  // Target and payload are joined into one string, so a single comparison checks both who got the
  // event and what it said.
  std::vector<std::string> panel_events() const {
    std::vector<std::string> out;
    for (const auto& e : events_named(kPanelStateEvent)) out.push_back(e.target + " " + e.payload);
    return out;
  }
  // The window must still exist, as the lookup is dereferenced.
  const std::vector<std::string>& evaluated(const std::string& label) { return desktop.window(label)->evaluated; }

  varnisk::testing::TempFolder folder;
  const Json state_a = {{"state", {{"mic", true}}}, {"labels", {{"title", "Sharing"}}}};
  // Differs from state_a in the mic value and has no labels, so a test can tell which of the two
  // is stored.
  const Json state_b = {{"state", {{"mic", false}}}};
};

TEST_F(SharePanelTest, OpeningBuildsTheWindowOnceAndLaterOnlyResendsTheState) {
  auto panel = make_panel();
  // A refused payload leaves no trace: the caller does not become the owner.
  EXPECT_EQ(open(*panel, Json{{"state", 1}})->error(), "invalid");
  EXPECT_FALSE(panel->share_panel_owner());

  ASSERT_TRUE(*open(*panel, state_a));
  const auto* window = desktop.window(kPanel);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url, "varnisk://localhost/share.html");
  EXPECT_EQ(window->title, "Sharing");
  EXPECT_EQ(window->options.width, 560);
  EXPECT_EQ(window->options.height, 56);
  const auto& style = window->options.style;
  EXPECT_FALSE(style.decorated || style.resizable || style.minimizable || style.maximizable || style.focus_on_show);
  EXPECT_TRUE(style.always_on_top && style.transparent && style.skip_taskbar);
  ASSERT_TRUE(style.position);
  EXPECT_EQ(std::pair(style.position->x, style.position->y), std::pair(680, 12));
  // Opening makes this one placement call and no other; the position travels in the window options
  // instead.
  EXPECT_EQ(placement.calls(), (std::vector<platform::headless::PlacementCall>{{"protect", kPanel, 0, 0}}));
  EXPECT_EQ(panel->share_panel_owner(), "main");
  EXPECT_EQ(panel->state_for(kPanel), state_a);

  (void)desktop.focus("main");
  // A second window opens the panel again and takes over the ownership. The focus was given to
  // "main" just before, so the check below shows that the panel does not take it.
  ASSERT_TRUE(*open(*panel, state_b, "w1"));
  EXPECT_EQ(desktop.created().size(), 3u);  // not rebuilt
  EXPECT_FALSE(desktop.window(kPanel)->focused);
  // One event in all: the first open sent none, as the page can read its state through state_for.
  EXPECT_EQ(panel_events(), std::vector<std::string>{"share-panel " + core::dump_compact(state_b)});
  EXPECT_EQ(panel->share_panel_owner(), "w1");
}

TEST_F(SharePanelTest, AFailedBuildKeepsTheNewOwnerAndReportsTheError) {
  auto panel = make_panel();
  // Only the next window creation fails.
  desktop.fail_next_create("no display");
  EXPECT_EQ(open(*panel, state_a)->error(), "no display");
  // The ownership is recorded even though no window came up.
  EXPECT_EQ(panel->share_panel_owner(), "main");
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back().message, "paylaşım paneli açılamadı: no display");
}

TEST_F(SharePanelTest, OnlyTheOwnerUpdatesOrClosesAndOnlyThePanelReads) {
  auto panel = make_panel();
  ASSERT_TRUE(*open(*panel, state_a));
  EXPECT_TRUE(panel->update(state_b, "w1"));  // not the owner: success, nothing changes
  EXPECT_EQ(panel->state_for(kPanel), state_a);
  EXPECT_EQ(panel->update(Json{{"state", "x"}}, "main").error(), "invalid");
  EXPECT_TRUE(panel->update(state_b, "main"));
  EXPECT_EQ(panel->state_for(kPanel), state_b);
  // Any label but the panel's own reads null, even the owner's.
  EXPECT_EQ(panel->state_for("main"), Json(nullptr));
  // Only the owner's valid update was sent out; the ignored and the refused one emitted nothing.
  EXPECT_EQ(panel_events().size(), 1u);

  panel->close_from("w1");
  EXPECT_TRUE(desktop.has_window(kPanel));
  panel->close_from("main");
  EXPECT_FALSE(desktop.has_window(kPanel));
  EXPECT_FALSE(panel->share_panel_owner());
  EXPECT_EQ(panel->state_for(kPanel), Json(nullptr));
  EXPECT_TRUE(evaluated("main").empty());  // the owner closed it: no "panel_closed"

  // An update by a former owner while no panel is shown stores nothing and emits nothing.
  EXPECT_TRUE(panel->update(state_a, "main"));
  EXPECT_EQ(panel_events().size(), 1u);
}

TEST_F(SharePanelTest, AnUpdateWhileThePanelWindowIsClosedIsStoredWithoutAnEvent) {
  auto panel = make_panel();
  ASSERT_TRUE(*open(*panel, state_a));
  desktop.user_close(kPanel);
  // Tests hand the event to the panel themselves. It does not clear the owner, so the update below
  // is accepted and stored, while no window is left to send it to.
  panel->on_panel_event({platform::WindowEventKind::Destroyed, kPanel});
  EXPECT_TRUE(panel->update(state_b, "main"));
  EXPECT_EQ(panel->state_for(kPanel), state_b);
  EXPECT_TRUE(panel_events().empty());
}

TEST_F(SharePanelTest, ActionsGoToTheOwnerPage) {
  auto panel = make_panel();
  // With no owner yet there is nobody to pass the action to, even when the panel's own label sends
  // it.
  EXPECT_EQ(panel->action(kPanel, "toggle_mic", std::nullopt).error(), "no meeting");
  ASSERT_TRUE(*open(*panel, state_a));
  EXPECT_EQ(panel->action("main", "toggle_mic", std::nullopt).error(), "forbidden");
  EXPECT_EQ(panel->action(kPanel, "panel_closed", std::nullopt).error(), "invalid");
  EXPECT_EQ(panel->action(kPanel, "react", "\U0001F44E").error(), "invalid");
  (void)desktop.hide("main");
  ASSERT_TRUE(panel->action(kPanel, "react", "\U0001F389"));
  EXPECT_FALSE(desktop.window("main")->visible);  // only chat and focus bring the meeting forward
  ASSERT_TRUE(panel->action(kPanel, "open_chat", "\U0001F389"));
  EXPECT_TRUE(desktop.window("main")->visible);
  EXPECT_TRUE(desktop.window("main")->focused);
  // The refused actions above ran no script. The && guard makes the script do nothing on a page
  // that has not defined the function.
  EXPECT_EQ(evaluated("main"),
            (std::vector<std::string>{
                R"(window.__varniskSharePanel && window.__varniskSharePanel({"emoji":"🎉","type":"react"}))",
                R"(window.__varniskSharePanel && window.__varniskSharePanel({"type":"open_chat"}))"}));
  desktop.user_close("main");  // the owner's window goes: the panel goes with it
  panel->close_share_panel();
  EXPECT_EQ(panel->action(kPanel, "focus", std::nullopt).error(), "no meeting");
}

TEST_F(SharePanelTest, ResizeIsThePanelsOwnAndClamped) {
  auto panel = make_panel();
  ASSERT_TRUE(*open(*panel, state_a));
  EXPECT_EQ(panel->resize("main", 300, 100).error(), "forbidden");
  // The first request is clamped to 720 × 44; the second, 560 × 188, lies within the bounds and
  // passes unchanged.
  ASSERT_TRUE(panel->resize(kPanel, 1000, 10));
  ASSERT_TRUE(panel->resize(kPanel, 560, 188));
  EXPECT_EQ(placement.calls().back(), (platform::headless::PlacementCall{"resize", kPanel, 560, 188}));
  EXPECT_EQ(placement.calls()[placement.calls().size() - 2],
            (platform::headless::PlacementCall{"resize", kPanel, 720, 44}));
}

TEST_F(SharePanelTest, TheUsersCloseTellsTheOwnerWhoKeepsTheOwnership) {
  auto panel = make_panel();
  ASSERT_TRUE(*open(*panel, state_a));
  // Move events carry physical pixels and the scale, while the file keeps logical units: 300 / 1.5
  // = 200 and 150 / 1.5 = 100.
  panel->on_panel_event({platform::WindowEventKind::Moved, kPanel, 300, 150, 1.5});
  desktop.user_close(kPanel);
  panel->on_panel_event({platform::WindowEventKind::Destroyed, kPanel});
  EXPECT_EQ(evaluated("main"),
            std::vector<std::string>{
                R"(window.__varniskSharePanel && window.__varniskSharePanel({"type":"panel_closed"}))"});
  EXPECT_EQ(panel->share_panel_owner(), "main");
  EXPECT_EQ(core::read_whole_file(folder / "share-panel.json").value(), R"({"x":200.0,"y":100.0})");

  // The next start reads the position back and opens there.
  auto next = make_panel();
  EXPECT_EQ(next->position(), (PanelPosition{200, 100}));
  ASSERT_TRUE(*open(*next, state_a));
  // The saved 200 replaces the centred 680 of a first start.
  EXPECT_EQ(desktop.window(kPanel)->options.style.position->x, 200);
}

TEST_F(SharePanelTest, TheProgramsOwnCloseIsNotReported) {
  auto panel = make_panel();
  ASSERT_TRUE(*open(*panel, state_a));
  panel->close_share_panel();  // e.g. the owner page started loading another page
  // The program's close leaves a mark that this event uses up, which is how the two kinds of close
  // are told apart.
  panel->on_panel_event({platform::WindowEventKind::Destroyed, kPanel});
  EXPECT_TRUE(evaluated("main").empty());
  // The flag was used up: a later user close of a new panel is reported again.
  ASSERT_TRUE(*open(*panel, state_a));
  desktop.user_close(kPanel);
  panel->on_panel_event({platform::WindowEventKind::Destroyed, kPanel});
  EXPECT_EQ(evaluated("main").size(), 1u);
}

TEST_F(SharePanelTest, ThePositionFileIsReadInBothFormsAndIgnoredWhenUnreadable) {
  // One bad detail spoils the whole file: a missing or quoted number, a key given twice, an array
  // of the wrong length or nesting, or text after the value.
  for (const char* text : {"", "{\"x\":1}", "{\"x\":\"1\",\"y\":2}", "{\"x\":1,\"y\":2,\"x\":3}", "[1]",
                           "[1,2,3]", "[\"1\",2]", "[1,2] x", "[[1,2]]"}) {
    varnisk::testing::TempFolder::write(folder / "share-panel.json", text);
    EXPECT_FALSE(read_panel_position(folder / "share-panel.json")) << text;
  }
  // The object and the two-number array are both read.
  for (const char* text :
       {R"({"x":-10.5,"y":3})", R"({"y":3,"x":-10.5,"z":"other"})", "[-10.5, 3]", " [-10.5,3e0]\n"}) {
    // Key order, unknown keys, surrounding blanks and exponents such as 3e0 do not matter.
    varnisk::testing::TempFolder::write(folder / "share-panel.json", text);
    EXPECT_EQ(read_panel_position(folder / "share-panel.json"), (PanelPosition{-10.5, 3})) << text;
  }
}

}  // namespace
}  // namespace varnisk::meetings
