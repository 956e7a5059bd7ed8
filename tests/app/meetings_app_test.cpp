// The meetings subsystem wired into the program on the headless desktop: its
// commands through admission, the shell's stop paths (navigation, hotkey,
// banner close), the share panel's window events and the incoming call from
// the event stream.
#include <gtest/gtest.h>

#include "platform/headless/recording_injector.h"
#include "support/app_harness.h"

namespace varnisk::app {
namespace {

using platform::headless::MessageAnswer;

// The tests pass these page addresses by hand with each command, since admission depends on the
// calling page's address as well as its window label.
constexpr const char* kMeetingsServer = "https://hub.example";
constexpr const char* kMeeting = "https://hub.example/meet/1";
constexpr const char* kBannerPage = "varnisk://localhost/control.html?lang=en";
constexpr const char* kPanelPage = "varnisk://localhost/share.html";

class MeetingsApp : public varnisk::testing::AppHarness {
 protected:
  // The server is set before the start so that kMeeting lies on the configured server. The
  // navigation comes last because it needs the main window, and leaving that page is one of the
  // stop paths tested below.
  void SetUp() override {
    state::Settings settings;
    settings.server = kMeetingsServer;
    ASSERT_NO_FATAL_FAILURE(start({.settings = settings,
                                   .injection = platform::headless::recording_input_injection(record),
                                   .launch = LaunchOptions{}}));
    desktop.user_navigate("main", kMeeting);
  }

  // Puts the window label first and hides the harness's own call, hence the qualified name inside.
  // All four parameters are strings, so arguments in the wrong order still compile.
  Result<std::string> call(const std::string& label, const std::string& url, const std::string& command,
                           const std::string& args = "{}") {
    return varnisk::testing::AppHarness::call(command, url, args, {label});
  }
  // Gives each stop as target and payload. The payload is JSON text, so its quotes stay: a stop
  // from the banner reads main "banner". Events pile up over a whole test, so later expectations
  // list the earlier stops too.
  std::vector<std::string> stops() const {
    std::vector<std::string> out;
    for (const auto& e : desktop.events()) {
      if (e.event == "varnisk://control-stop") out.push_back(e.target + " " + e.payload);
    }
    return out;
  }
  // The consent answer must be scripted before control_begin asks for it; one answer serves one
  // session. The fallback "failed" keeps a refused command apart from a declined dialog, which
  // answers "false".
  void begin_session() {
    dialogs.script_message_answers({MessageAnswer::Ok});
    ASSERT_EQ(call("main", kMeeting, "control_begin",
                   R"({"controller":"c1","name":"Ayşe","kind":"request","width":0,"height":0})")
                  .value_or("failed"),
              "true");
    ASSERT_TRUE(desktop.has_window("control-banner"));
  }

  // A member initializer runs before SetUp, so the record exists when it is handed to the
  // recording injection.
  std::shared_ptr<platform::headless::InjectionRecord> record =
      std::make_shared<platform::headless::InjectionRecord>();
};

TEST_F(MeetingsApp, RemoteControlThroughThePagesAndTheShell) {
  EXPECT_EQ(call("main", kMeeting, "control_status").value_or(""),
            R"({"supported":true,"reason":null,"permission":true,"hotkey":"CommandOrControl+Alt+Shift+X",)"
            R"("os":"linux","active":false})");
  // The type check names the offending argument: -1 does not fit an unsigned width, so the command
  // fails before any session exists.
  EXPECT_EQ(call("main", kMeeting, "control_begin", R"({"controller":"c1","name":"n","kind":"give","width":-1,"height":0})")
                .error(),
            "invalid args `width` for command `control_begin`: invalid value: integer `-1`, expected u32");
  // The arguments are empty, yet the answer is the ACL refusal and not an argument error: the
  // calling page is judged first.
  EXPECT_EQ(call("main", "https://evil.example/", "control_begin", "{}").error(),
            "Command control_begin not allowed by ACL");

  // Declined through the dialog, then given.
  EXPECT_EQ(call("main", kMeeting, "control_begin",
                 R"({"controller":"c1","name":"Ayşe","kind":"request","width":0,"height":0})")
                .value_or(""),
            "false");
  begin_session();
  EXPECT_EQ(call("main", kMeeting, "remote_input", R"({"controller":"c1","ev":{"t":"kd","c":"KeyA"}})").value_or(""),
            "null");
  // Input belongs to the controller that began the session. A null event from c1 is "invalid",
  // while c2 is turned away as the wrong controller.
  EXPECT_EQ(call("main", kMeeting, "remote_input", R"({"controller":"c1","ev":null})").error(), "invalid");
  EXPECT_EQ(call("main", kMeeting, "remote_input", R"({"controller":"c2","ev":{"t":"m"}})").error(), "controller");

  // The banner's page stops it; a server page cannot.
  EXPECT_EQ(call("main", kMeeting, "control_stop").error(), "Command control_stop not allowed by ACL");
  // Another local page may send the command, but it has no effect there: the answer is null and
  // the banner stays. Only the call from the banner's own window ends the session and tells main.
  EXPECT_EQ(call("about", "varnisk://localhost/about.html", "control_stop").value_or(""), "null");
  EXPECT_TRUE(desktop.has_window("control-banner"));
  EXPECT_EQ(call("control-banner", kBannerPage, "control_stop").value_or(""), "null");
  EXPECT_EQ(stops(), std::vector<std::string>{"main \"banner\""});
  EXPECT_FALSE(desktop.has_window("control-banner"));

  // Three more sessions, each ended another way. Closing the banner window counts as a "banner"
  // stop like its button, so that word appears twice in the list of four.
  begin_session();
  shortcuts.press("CommandOrControl+Alt+Shift+X");
  begin_session();
  desktop.user_close("control-banner");
  begin_session();
  desktop.user_navigate("main", std::string(kMeetingsServer) + "/chat");
  EXPECT_EQ(stops(), (std::vector<std::string>{"main \"banner\"", "main \"hotkey\"", "main \"banner\"",
                                               "main \"navigation\""}));

  // The main window is on /chat by now, but begin_session still passes kMeeting as the calling
  // address. The page ending its own session gets no stop event, so the count stays at four.
  begin_session();
  EXPECT_EQ(call("main", std::string(kMeetingsServer) + "/chat", "control_end").value_or(""), "null");
  EXPECT_EQ(stops().size(), 4u);
  EXPECT_FALSE(desktop.has_window("control-banner"));
  EXPECT_EQ(call("main", std::string(kMeetingsServer) + "/chat", "control_open_settings").value_or(""), "null");
}

// The meeting page may listen for why remote control ended, where it may begin
// remote control; for no other program event, and nowhere else.
TEST_F(MeetingsApp, TheMeetingPageMayListenForTheControlStopOnly) {
  // Admission looks at the event name inside the arguments, so each case varies the label, the
  // address or the event alone.
  const auto subscribe = [&](const std::string& label, const std::string& url, const std::string& command,
                             const std::string& event) {
    return call(label, url, command, core::Json{{"event", event}}.dump());
  };
  const std::string refused = "Command plugin:event|listen not allowed by ACL";
  EXPECT_EQ(subscribe("main", kMeeting, "plugin:event|listen", "varnisk://control-stop").value_or(""), "null");
  // The label counts beside the address: w3 is admitted from the meeting page, while quick-reply
  // with the same address is refused below.
  EXPECT_EQ(subscribe("w3", kMeeting, "plugin:event|listen", "varnisk://control-stop").value_or(""), "null");
  EXPECT_EQ(subscribe("main", kMeeting, "plugin:event|unlisten", "varnisk://control-stop").value_or(""), "null");
  EXPECT_EQ(subscribe("main", kMeeting, "plugin:event|listen", "varnisk://desktop-state").error(), refused);
  EXPECT_EQ(subscribe("main", kMeeting, "plugin:event|listen", "varnisk://share-panel-state").error(), refused);
  // Without an event name there is nothing to match against the permitted one, so this is refused
  // by the ACL too.
  EXPECT_EQ(call("main", kMeeting, "plugin:event|listen", "{}").error(), refused);
  EXPECT_EQ(subscribe("main", "https://evil.example/", "plugin:event|listen", "varnisk://control-stop").error(),
            refused);
  EXPECT_EQ(subscribe("quick-reply", kMeeting, "plugin:event|listen", "varnisk://control-stop").error(), refused);
  // The program's own pages keep every subscription.
  EXPECT_EQ(subscribe("about", "varnisk://localhost/about.html", "plugin:event|listen", "varnisk://update")
                .value_or(""),
            "null");
}

TEST_F(MeetingsApp, CallWindowFromThePageAndFromTheEventStream) {
  const std::string info =
      R"({"callId":"c-1","caller":"Ali","video":true,"waiting":false,"labels":{"incoming":"Incoming"}})";
  // The next four calls fail one after another on a missing field, a label that is not a string,
  // an optional ring that is null instead of absent, and an id with an underscore. The last one
  // has the right types and fails a separate check, hence the shorter error.
  EXPECT_EQ(call("main", kMeeting, "show_call_window", R"({"info":{"callId":"c-1","caller":"Ali","video":true,"labels":{}}})")
                .error(),
            "invalid args `info` for command `show_call_window`: missing field `waiting`");
  EXPECT_EQ(call("main", kMeeting, "show_call_window",
                 R"({"info":{"callId":"c-1","caller":"Ali","video":true,"waiting":false,"labels":{"a":1}}})")
                .error(),
            "invalid args `info` for command `show_call_window`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(call("main", kMeeting, "show_call_window",
                 R"({"info":{"callId":"c-1","caller":"Ali","video":true,"waiting":false,"labels":{},"ring":null}})")
                .error(),
            "invalid args `info` for command `show_call_window`: invalid type: null, expected a boolean");
  EXPECT_EQ(call("main", kMeeting, "show_call_window",
                 R"({"info":{"callId":"c_1","caller":"Ali","video":true,"waiting":false,"labels":{}}})")
                .error(),
            "invalid call");
  EXPECT_EQ(call("main", kMeeting, "show_call_window", R"({"info":)" + info + "}").value_or(""), "null");
  ASSERT_TRUE(desktop.window("call-c-1"));
  // The page gets its data through the address: video true becomes video=1, waiting false is left
  // out, and the label key incoming becomes l_incoming. No language was sent, yet lang=tr is
  // there.
  EXPECT_EQ(desktop.window("call-c-1")->url, "varnisk://localhost/call.html?id=c-1&caller=Ali&video=1&lang=tr"
                                             "&l_incoming=Incoming");
  EXPECT_EQ(desktop.window("call-c-1")->title, "Incoming \u2014 Ali");
  // A repeated request for the same call succeeds but reuses the open window, so the number of
  // created windows does not grow.
  EXPECT_EQ(call("main", kMeeting, "show_call_window", R"({"info":)" + info + "}").value_or(""), "null");
  EXPECT_EQ(desktop.created().size(), 2u);  // main and the call window

  // The call page declines; the window closes.
  EXPECT_EQ(call("call-c-1", "varnisk://localhost/call.html?id=c-1", "call_action",
                 R"({"callId":"c-1","action":"decline"})")
                .value_or(""),
            "null");
  loop.drain();
  EXPECT_FALSE(desktop.has_window("call-c-1"));
  // Closing a call whose window is already gone is no error.
  EXPECT_EQ(call("main", kMeeting, "close_call_window", R"({"callId":"c-1"})").value_or(""), "null");

  // A ringing call from the event stream opens its window on the main thread.
  shell::CallInfo ringing{"c-2", "Zeynep", false, false, {{"incoming", "Gelen arama"}}, "tr", true};
  // The open request is only queued for the main loop: no window exists until the drain. Closing
  // is followed by a drain for the same reason.
  app->event_shell().open_call_window(ringing);
  EXPECT_FALSE(desktop.has_window("call-c-2"));
  loop.drain();
  ASSERT_TRUE(desktop.window("call-c-2"));
  // The last field of ringing, true, shows as ring=1 in the address.
  EXPECT_NE(desktop.window("call-c-2")->url.find("&ring=1&"), std::string::npos);
  app->event_shell().close_incoming_call_window("c-2");
  loop.drain();
  EXPECT_FALSE(desktop.has_window("call-c-2"));
}

TEST_F(MeetingsApp, SharePanelThroughThePagesAndTheShell) {
  const std::string payload = R"({"payload":{"state":{"mic":true},"labels":{"title":"Sharing"}}})";
  EXPECT_EQ(call("main", kMeeting, "share_panel_open", payload).value_or(""), "null");
  ASSERT_TRUE(desktop.has_window("share-panel"));
  // The state comes back as compact JSON with its keys in alphabetical order, so labels stands
  // before state although the page sent them the other way round.
  EXPECT_EQ(call("share-panel", kPanelPage, "share_panel_state").value_or(""),
            R"({"labels":{"title":"Sharing"},"state":{"mic":true}})");
  EXPECT_EQ(call("main", kMeeting, "share_panel_action", R"({"action":"focus"})").error(),
            "Command share_panel_action not allowed by ACL");
  EXPECT_EQ(call("share-panel", kPanelPage, "share_panel_action", R"({"action":"toggle_hand","emoji":null})")
                .value_or(""),
            "null");
  // The action reaches the owner page as a script. The null emoji is dropped from the message, and
  // the leading check makes the script harmless on a page that has not defined the function.
  EXPECT_EQ(desktop.window("main")->evaluated.back(),
            R"(window.__varniskSharePanel && window.__varniskSharePanel({"type":"toggle_hand"}))");
  EXPECT_EQ(call("share-panel", kPanelPage, "share_panel_resize", R"({"width":236,"height":56})").value_or(""),
            "null");
  EXPECT_EQ(call("share-panel", kPanelPage, "plugin:window|start_dragging").value_or(""), "null");
  EXPECT_EQ(placement.calls().back(), (platform::headless::PlacementCall{"drag", "share-panel", 0, 0}));
  EXPECT_EQ(call("about", "varnisk://localhost/about.html", "plugin:window|start_dragging").error(),
            "Command plugin:window|start_dragging not allowed by ACL");

  // The user closes the panel: the owner hears of it through the shell's window events.
  desktop.user_move("share-panel", 40, 20, 1.0);
  desktop.user_close("share-panel");
  EXPECT_EQ(desktop.window("main")->evaluated.back(),
            R"(window.__varniskSharePanel && window.__varniskSharePanel({"type":"panel_closed"}))");
  // Closing the panel by hand keeps its owner on record; the owner's navigation further down
  // clears it.
  EXPECT_EQ(app->meetings().panel().share_panel_owner(), "main");

  // The owner page loads another page: the panel goes without a notice.
  EXPECT_EQ(call("main", kMeeting, "share_panel_open", payload).value_or(""), "null");
  // Counted after the panel is open again, so that an unchanged number after the navigation proves
  // that no panel_closed script was run.
  const auto evaluations = desktop.window("main")->evaluated.size();
  desktop.user_navigate("main", std::string(kMeetingsServer) + "/chat");
  EXPECT_FALSE(desktop.has_window("share-panel"));
  EXPECT_FALSE(app->meetings().panel().share_panel_owner());
  EXPECT_EQ(desktop.window("main")->evaluated.size(), evaluations);
}

}  // namespace
}  // namespace varnisk::app
