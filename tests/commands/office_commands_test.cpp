#include "commands/office_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/headless/headless_desktop.h"
#include "support/state_fixture.h"

namespace varnisk::commands {
namespace {

using platform::headless::HeadlessDesktop;

class OfficeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state = varnisk::testing::make_state(folder);
    state->settings.with([](state::Settings& s) { s.server = "https://hub.example"; });
    shell::ShellHooks hooks;
    hooks.post = [](std::function<void()> task) { task(); };
    shell = std::make_unique<shell::AppShell>(*state, desktop, desktop, std::move(hooks));
    office::LocalCopyDeps deps{{*state, [](auto&, auto&, auto&) {}, [](auto&) {}}, {}, {}, {}, {}};
    deps.current_session = [] { return std::optional<net::HubApi>(); };
    deps.choose_files = [this](platform::FileChooser chooser, std::function<void(std::vector<std::string>)> answer) {
      choosers.push_back(chooser.kind);
      if (chooser_answer) return answer(*chooser_answer);
      // No answer: the dialog went away and its callback with it.
    };
    deps.spawn = [this](std::function<void()> task) { runtime.spawn(std::move(task)); };
    register_office_commands(dispatcher, {*shell, desktop, deps, [this] { ++picks; }});
  }

  // The answer of one call, from whichever thread gives it.
  Answer call(const std::string& command, core::Json args = core::Json::object(), const std::string& label = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    Invocation invocation{command, std::move(args), label, "https://hub.example/docs", {}};
    invocation.reply = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(invocation))) << command;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
    return answer.get();
  }
  static std::string text(const Answer& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state;
  HeadlessDesktop desktop;
  std::unique_ptr<shell::AppShell> shell;
  core::AsyncRuntime runtime{2, 1};
  Dispatcher dispatcher{runtime};
  std::optional<std::vector<std::string>> chooser_answer;
  std::vector<platform::FileChooser::Kind> choosers;
  int picks = 0;
};

TEST_F(OfficeCommands, PickFolderAnswersThePathNullOrAClosedChannel) {
  chooser_answer = std::vector<std::string>{"/home/u/Sync"};
  EXPECT_EQ(text(call("pick_folder")), "\"/home/u/Sync\"");
  chooser_answer = std::vector<std::string>{};
  EXPECT_EQ(text(call("pick_folder")), "null");
  chooser_answer.reset();
  EXPECT_EQ(text(call("pick_folder")), "error: channel closed");
  EXPECT_EQ(choosers, std::vector<platform::FileChooser::Kind>(3, platform::FileChooser::Kind::Folder));
}

TEST_F(OfficeCommands, SaveLocalCopyRejectsBeforeAnyDialog) {
  EXPECT_EQ(text(call("save_local_copy", {{"nodeId", nullptr}})), "error: not-linked");
  EXPECT_EQ(text(call("save_local_copy", {{"nodeId", 5}})).rfind("error: invalid args `nodeId`", 0), 0u);
  EXPECT_TRUE(choosers.empty());
}

TEST_F(OfficeCommands, SetOfficeFolderChecksTheIdAndCutsTheName) {
  EXPECT_EQ(text(call("set_office_folder", {{"folderId", std::string(65, 'a')}})), "error: invalid");
  EXPECT_EQ(text(call("set_office_folder", {{"folderId", "ab-12g"}})), "error: invalid");
  EXPECT_EQ(state->settings.copy().office, state::OfficePrefs{});
  std::string name;
  for (int i = 0; i < 300; ++i) name += "ç";
  EXPECT_EQ(text(call("set_office_folder", {{"folderId", "AB-12"}, {"folderName", name}})), "null");
  const auto office = state->settings.copy().office;
  EXPECT_EQ(office.folder_id, "AB-12");
  EXPECT_EQ(office.folder_name, name.substr(0, 510));
  EXPECT_EQ(text(call("set_office_folder", {{"folderId", nullptr}, {"folderName", nullptr}})), "null");
  EXPECT_EQ(state->settings.copy().office, state::OfficePrefs{});
}

TEST_F(OfficeCommands, WindowsAndExternalLinks) {
  EXPECT_EQ(text(call("open_window", {{"path", "/mail"}})), "null");
  ASSERT_TRUE(desktop.window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, "https://hub.example/mail");
  for (const auto* bad : {"mail", "//evil.example/", "/a\\b"}) {
    EXPECT_EQ(text(call("open_window", {{"path", bad}})), "error: invalid path") << bad;
  }
  EXPECT_EQ(text(call("close_window", {}, "main")), "error: main window");
  EXPECT_EQ(text(call("close_window", {}, "w1")), "null");
  EXPECT_FALSE(desktop.window("w1"));

  const std::pair<std::string, std::string> links[] = {
      {"  https://site.example/a?b=1  ", "null"},
      {"https://user@site.example/", "error: unsupported url"},
      {"https://:pw@site.example/", "error: unsupported url"},
      {"file:///etc/passwd", "error: unsupported url"},
      {"javascript:alert(1)", "error: unsupported url"},
      {"ZoomMtg://join?x", "null"},
      {"msteams:/l/meetup", "null"},
  };
  for (const auto& [url, answer] : links) EXPECT_EQ(text(call("open_external", {{"url", url}})), answer) << url;
  EXPECT_EQ(desktop.opened_urls(),
            (std::vector<std::string>{"https://site.example/a?b=1", "ZoomMtg://join?x", "msteams:/l/meetup"}));
  EXPECT_EQ(text(call("pick_and_open_file")), "null");
  EXPECT_EQ(picks, 1);

  state->settings.with([](state::Settings& s) { s.server.reset(); });
  EXPECT_EQ(text(call("open_window", {{"path", "/mail"}})), "error: no server");
}

}  // namespace
}  // namespace varnisk::commands
