// The program's main road after linking, on the headless desktop against the
// hub fixture: the linked account's event stream brings a chat message, the
// notice appears with its buttons, a reply from it reaches the server with the
// account's token, the conversation is marked read and the window title follows
// the unread count. A refused session signs the account out once.
#include <gtest/gtest.h>

#include <thread>

#include "core/url.h"
#include "support/app_harness.h"

namespace varnisk::app {
namespace {

const std::string kToken = "tok-3f9a-0123456789abcdef";

class AppEventStream : public varnisk::testing::AppHarness {
 protected:
  void SetUp() override {
    hub.add_token(kToken, "me", "Me");
    hub.set_chat({{"conversations", {{{"id", "c1"}, {"name", "Team"}}}}, {"unread", 1}, {"feedCursor", 5}});
    ASSERT_NO_FATAL_FAILURE(start({.notifications = service_info(), .launch = LaunchOptions{}}));
  }

  // Hides the main window of the linked account and lets the server push one chat message.
  platform::DesktopNotice chat_notice() {
    desktop.user_close("main");  // to the tray: a chat notice shows only while the window is not in front
    loop.drain();
    const core::Json message = {{"type", "chat.message"},
                                {"payload", {{"conversationId", "c1"}, {"id", "m1"}, {"seq", 12}, {"body", "lunch?"},
                                             {"sender", {{"id", "u2"}, {"name", "Ali"}}}}}};
    EXPECT_EQ(hub.push(message.dump()), 1);
    platform::DesktopNotice toast;
    EXPECT_TRUE(pump_until([&] {
      for (const auto& n : notices->on_screen()) {
        if (n.tag == "chat:c1") toast = n;
      }
      return !toast.tag.empty();
    }));
    return toast;
  }

  void link() {
    const std::string base = hub.ip_url();
    desktop.call_command("main", core::local_page_url("/index.html"), "set_server",
                                    core::Json{{"url", base}}.dump());
    ASSERT_TRUE(pump_until([&] { return app->capabilities().server_capability_id().has_value(); }));
    // An asynchronous command: its answer comes later, the session start shows it.
    desktop.call_command("main", base + "/activity", "link_session",
                         core::Json{{"token", kToken}, {"userId", "me"}}.dump());
    ASSERT_TRUE(pump_until([&] { return app->state().conn_state.copy() == state::ConnState::connected; }));
  }

  std::string main_title() const { return desktop.window("main") ? desktop.window("main")->title : ""; }

  std::vector<std::string> sent(const std::string& method_path) {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r["method"].get<std::string>() + " " + r["path"].get<std::string>() == method_path) {
        out.push_back(r["authorization"].get<std::string>() + " " + r["body"].get<std::string>());
      }
    }
    return out;
  }

  varnisk::testing::HubPeer& hub = hub_peer();
  // Without inline replies unless a test says otherwise: the reply button opens the quick-reply window.
  virtual platform::NotificationServiceInfo service_info() const { return varnisk::testing::kEveryNotificationFeature; }
};

TEST_F(AppEventStream, ChatMessageToNoticeReplyReadMarkAndTitle) {
  link();
  // The page hears of the connection from the main loop, after the state changed.
  EXPECT_TRUE(pump_until([&] {
    for (const auto& e : desktop.events())
      if (e.event == "varnisk://desktop-state" && e.payload == "\"connected\"") return true;
    return false;
  }));
  ASSERT_TRUE(pump_until([&] { return main_title() == "Varnisk Hub \u2014 1 unread"; })) << main_title();

  const auto toast = chat_notice();
  EXPECT_EQ(toast.body, "lunch?");
  ASSERT_EQ(toast.buttons.size(), 2u);

  notices->activate({"chat:c1", "action=reply", std::string("on my way")});
  ASSERT_TRUE(pump_until([&] { return !sent("PUT /api/v1/chat/conversations/c1/read").empty(); }));
  const auto replies = sent("POST /api/v1/chat/conversations/c1/messages");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].starts_with("Bearer " + kToken + " {\"body\":\"on my way\"")) << replies[0];
  EXPECT_EQ(sent("PUT /api/v1/chat/conversations/c1/read"),
            std::vector<std::string>{"Bearer " + kToken + " {\"seq\":12}"});
  EXPECT_TRUE(pump_until([&] { return main_title() == "Varnisk Hub"; })) << main_title();
}

// The stream asks from its own thread whether the main window is in front: the answer
// follows the window and never waits for the main loop (nothing drains it while asking).
// A message that comes while the window is in front shows nothing; once it is hidden, one does.
TEST_F(AppEventStream, TheMainWindowInFrontIsKnownWithoutWaitingForTheMainLoop) {
  const auto in_front = [&] {
    bool front = false;
    varnisk::testing::BoundedThread([&] { front = app->event_shell().main_window_in_front(); }).join();
    return front;
  };
  link();
  ASSERT_TRUE(desktop.show("main"));
  ASSERT_TRUE(desktop.focus("main"));
  EXPECT_TRUE(in_front());
  ASSERT_TRUE(desktop.hide("main"));
  EXPECT_FALSE(in_front());
  ASSERT_TRUE(desktop.show("main"));
  EXPECT_FALSE(in_front());  // shown, but another window has the focus
  ASSERT_TRUE(desktop.focus("main"));
  EXPECT_TRUE(in_front());

  const auto message = [](const std::string& id, const std::string& body) {
    return core::Json{{"type", "chat.message"},
                      {"payload", {{"conversationId", "c1"}, {"id", id}, {"seq", 12}, {"body", body},
                                   {"sender", {{"id", "u2"}, {"name", "Ali"}}}}}}
        .dump();
  };
  const auto refreshes = [&] { return sent("GET /api/v1/chat/conversations").size(); };
  const std::size_t before = refreshes();
  EXPECT_EQ(hub.push(message("m1", "seen in the window")), 1);
  // A rename makes the stream refresh the conversations at once: by then it has taken m1.
  EXPECT_EQ(hub.push(R"({"type": "user.renamed", "payload": {}})"), 1);
  ASSERT_TRUE(pump_until([&] { return refreshes() > before; }));
  desktop.user_close("main");
  EXPECT_FALSE(in_front());
  EXPECT_EQ(hub.push(message("m2", "after closing")), 1);
  ASSERT_TRUE(pump_until([&] {
    for (const auto& n : notices->shown()) {
      if (n.body == "after closing") return true;
    }
    return false;
  }));
  for (const auto& n : notices->shown()) EXPECT_NE(n.body, "seen in the window");
}

class AppEventStreamWithoutInlineReply : public AppEventStream {
 protected:
  platform::NotificationServiceInfo service_info() const override { return {true, true, false, true, true}; }
};

TEST_F(AppEventStreamWithoutInlineReply, TheReplyButtonOpensTheQuickReplyWindowWhichSends) {
  link();
  const auto toast = chat_notice();
  ASSERT_EQ(toast.buttons.size(), 2u);
  notices->activate({"chat:c1", toast.buttons[0].key, std::nullopt});
  ASSERT_TRUE(pump_until([&] { return desktop.window("quick-reply") != nullptr; }));
  const std::string url = desktop.window("quick-reply")->url;
  EXPECT_TRUE(url.starts_with(core::local_page_url("/reply.html?key=chat%3Ac1&title="))) << url;

  auto empty = desktop.call_command("quick-reply", url, "quick_reply", R"({"key":"chat:c1","text":"  "})");
  ASSERT_TRUE(empty && !*empty);
  EXPECT_EQ(empty->error(), "empty");
  desktop.call_command("quick-reply", url, "quick_reply", R"({"key":"chat:c1","text":"on my way"})");
  ASSERT_TRUE(pump_until([&] { return !sent("PUT /api/v1/chat/conversations/c1/read").empty(); }));
  EXPECT_EQ(sent("POST /api/v1/chat/conversations/c1/messages").size(), 1u);
  EXPECT_TRUE(pump_until([&] { return desktop.window("quick-reply") == nullptr; }));
}

TEST_F(AppEventStream, ARefusedSessionSignsOutOnceAndAsksThePageToRelink) {
  link();
  // The server drops the stream and refuses the next upgrade as unauthorized.
  hub.plan_upgrade({{"status", 401}});
  hub.close_streams();
  ASSERT_TRUE(pump_until([&] { return app->state().conn_state.copy() == state::ConnState::signed_out; }));
  ASSERT_TRUE(pump_until([&] { return app->sessions().slot().running.copy() == nullptr; }));
  EXPECT_EQ(app->state().secrets->secret_get(hub.ip_url()), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    const auto& evaluated = desktop.window("main")->evaluated;
    return !evaluated.empty() && evaluated.back() == "window.__varniskRelinkDesktop && window.__varniskRelinkDesktop()";
  }));
  std::size_t expiry = 0;
  for (const auto& n : notices->shown()) expiry += n.tag.find("session") != std::string::npos;
  EXPECT_EQ(expiry, 1u);
}


// Office files that waited for a sign-in open once the account is linked; later ones
// open at once; the document shown in the main window is saved through the save chooser.
TEST_F(AppEventStream, WaitingOfficeFilesOpenAfterLinkingAndALocalCopyIsSaved) {
  hub.set_office(core::Json::object());
  const auto report = (folder / "report.docx").string();
  varnisk::testing::TempFolder::write(report, "report");
  app->handle_second_instance({{report}, "/"});
  EXPECT_EQ(app->shell().records().pending_office_files.copy().size(), 1u);

  link();
  ASSERT_TRUE(pump_until([&] { return hub.office()["imports"].size() == 1; }));
  EXPECT_TRUE(app->shell().records().pending_office_files.copy().empty());
  const std::string base = hub.ip_url();
  ASSERT_TRUE(pump_until([&] { return desktop.window("main")->url == base + "/docs/node-1"; }))
      << desktop.window("main")->url;

  const auto sheet = (folder / "b.csv").string();
  varnisk::testing::TempFolder::write(sheet, "a,b\n");
  app->handle_second_instance({{sheet}, "/"});
  ASSERT_TRUE(pump_until([&] { return hub.office()["imports"].size() == 2; }));
  EXPECT_EQ(hub.office()["imports"][1]["name"], "b.csv");

  const std::string doc = "0123abcd-0000-4000-8000-00000000beef";
  hub.set_office({{"documents", {{doc, {{"name", "Plan.docx"}, {"size", 70000}}}}}});
  desktop.call_command("main", base + "/docs/node-1", "save_local_copy", core::Json{{"nodeId", doc}}.dump());
  ASSERT_TRUE(pump_until([&] { return twins.file_chooser.requests.size() == 1; }));
  EXPECT_EQ(twins.file_chooser.requests[0].kind, platform::FileRequest::Kind::SaveFile);
  EXPECT_EQ(twins.file_chooser.requests[0].file_name, "Plan.docx");
  const auto target = (folder / "Plan copy.docx").string();
  ASSERT_TRUE(twins.file_chooser.answer({target}));
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(target) && std::filesystem::file_size(target) == 70000; }));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& n : notices->shown()) {
      if (n.summary == "Local copy saved" && n.body == "Plan copy.docx") return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace varnisk::app
