// The program syncing the pairs stored in its settings from the start, on the headless
// desktop against the hub fixture's drive: two pairs pass at once, each with its own state
// file and watcher, a file saved later travels up after the watcher wakes its loop, and the
// pages (sync_status) and the tray read both statuses.
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "state/texts.h"
#include "support/app_harness.h"
#include "support/log_capture.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::app {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::TempFolder;

const std::string kSyncToken = "tok-sync-0123456789abcdef";

class AppSync : public varnisk::testing::AppHarness {
 protected:
  void SetUp() override {
    hub.add_token(kSyncToken, "me", "Me");
    hub.call("POST", "/_peer/drive/file", core::Json{{"path", "A/from-a.txt"}, {"content_base64", core::base64_encode("a")}}.dump());
    hub.call("POST", "/_peer/drive/file", core::Json{{"path", "B/from-b.txt"}, {"content_base64", core::base64_encode("b")}}.dump());
    TempFolder::write(folder / "one" / "up1.txt", "one");
    TempFolder::write(folder / "two" / "sub" / "up2.txt", "two");

    const std::string server = hub.ip_url();
    state::Settings settings;
    settings.server = server;
    settings.accounts.push_back({server, "me", "Me", std::nullopt});
    settings.sync.pairs.push_back({"pairone00001", server, (folder / "one").string(), {}, node_id("A"), "A", false, {}});
    settings.sync.pairs.push_back({"pairtwo00002", server, (folder / "two").string(), {}, node_id("B"), "B", false, {}});
    fs::create_directories(folder / "config");
    ASSERT_TRUE(core::write_file_atomic(folder / "config" / "settings.json", state::encode_settings(settings), false));

    ASSERT_NO_FATAL_FAILURE(start({.settings = state::load_settings(folder / "config" / "settings.json"),
                                   .stored_token = kSyncToken,
                                   .notifications = varnisk::testing::kEveryNotificationFeature,
                                   .launch = LaunchOptions{}}));
  }

  std::string node_id(const std::string& path) {
    auto answer = core::parse_strict_json(hub.call("GET", "/_peer/drive/id?path=" + path));
    return answer && answer->contains("id") ? (*answer)["id"].get<std::string>() : "";
  }
  core::Json tree() { return core::parse_strict_json(hub.call("GET", "/_peer/drive/tree")).value(); }
  core::Json status() {
    const auto answer = desktop.call_command("main", hub.ip_url() + "/drive", "sync_status");
    if (!answer || !answer->ok()) return core::Json::object();
    return core::parse_strict_json(answer->value()).value();
  }

  varnisk::testing::LogCapture log;
  varnisk::testing::HubPeer& hub = hub_peer();
  platform::headless::HeadlessTray& tray = twins.tray;
};

TEST_F(AppSync, StoredPairsSyncFromTheStartAndSavedFilesTravelUp) {
  ASSERT_TRUE(pump_until([&] {
    const auto t = tree();
    return t.contains("A/up1.txt") && t.contains("B/sub/up2.txt") && fs::exists(folder / "one" / "from-a.txt") &&
           fs::exists(folder / "two" / "from-b.txt");
  })) << tree().dump();
  EXPECT_EQ(TempFolder::read(folder / "two" / "from-b.txt"), "b");
  EXPECT_FALSE(tree().contains("A/from-b.txt")) << "each pair keeps to its own drive folder";
  for (const char* id : {"pairone00001", "pairtwo00002"}) {
    EXPECT_TRUE(fs::exists(sync::pair_state_file_path(folder / "data" / "sync", id))) << id;
  }

  core::Json s;
  ASSERT_TRUE(pump_until([&] {
    s = status();
    return s.contains("pairs") && s["pairs"].size() == 2 && s["pairs"][0]["uploaded"] == 1 && s["pairs"][1]["uploaded"] == 2 &&
           s["pairs"][0]["state"] == "idle" && s["pairs"][1]["state"] == "idle";
  })) << s.dump();
  EXPECT_EQ(s["pairs"][0]["id"], "pairone00001");
  EXPECT_EQ(s["pairs"][0]["watch"], "events");
  EXPECT_EQ(s["pairs"][1]["downloaded"], 1);  // uploaded: the folder "sub" and its file
  const auto tray_sync = app->tray().inputs().sync;
  ASSERT_EQ(tray_sync.pairs.size(), 2u) << "the tray's sync line reads the same pairs";
  EXPECT_EQ(tray_sync.pairs[0].state, "idle");
  // The loops announce what they publish: the tray's next tick shows it.
  const std::string idle(state::localized_text(app->state().ui_language, "sync_idle"));
  EXPECT_TRUE(pump_until([&] { return tray.item("sync_status") && tray.item("sync_status")->label == idle; }))
      << (tray.item("sync_status") ? tray.item("sync_status")->label : "no item");

  // A saved file wakes its pair through the watcher.
  TempFolder::write(folder / "one" / "saved.txt", "saved");
  ASSERT_TRUE(pump_until([&] { return tree().contains("A/saved.txt"); }));

  bool watching = false;
  for (const auto& r : log.records()) watching |= r.message.starts_with("dosya sistemi izleyici etkin (");
  EXPECT_TRUE(watching);
}

}  // namespace
}  // namespace varnisk::app
