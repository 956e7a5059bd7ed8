#pragma once
// Stand-ins for the program's seams (the main window, the meeting windows, the sync, the tray, the
// notices, the office files, the secure-browser windows) that record what a test's subject asks of
// them. Each call goes to its `on_` function when a test set one; an unset one does nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notify/notices.h"
#include "office/office_files.h"
#include "securebrowser/secure_browser_windows.h"
#include "shell/main_window.h"
#include "shell/meeting_windows.h"
#include "sync/loop/sync_control.h"
#include "tray/tray_refresh.h"
// The account, session and shell seams below.
#include <chrono>
#include <memory>

#include "config/capabilities.h"
#include "notify/notification_actions.h"
#include "notify/toast_activation.h"
#include "office/current_session.h"
#include "platform/file_chooser.h"
#include "platform/main_loop.h"
#include "session/event_connections.h"
#include "session/token_presence.h"
#include "shell/autostart_seam.h"
#include "shell/connection_pages.h"
#include "shell/main_window_location.h"
#include "shell/session_status.h"
#include "state/brand_cache.h"
#include "state/device_name.h"

namespace varnisk::testing {

struct FakeMainWindow final : shell::MainWindow {
  std::function<void(const std::string&)> on_navigate;
  std::function<void(const std::string&)> on_load_url;
  std::function<void(const std::string&)> on_show_local_page;
  std::function<void()> on_show;
  std::function<void()> on_apply_brand;

  void navigate(const std::string& path) override { call(on_navigate, path); }
  void load_url(const std::string& url) override { call(on_load_url, url); }
  void show_local_page(const std::string& page) override { call(on_show_local_page, page); }
  void show() override { call(on_show); }
  void apply_brand() override { call(on_apply_brand); }

 private:
  template <typename F, typename... A>
  static void call(const F& f, const A&... args) {
    if (f) f(args...);
  }
};

struct FakeMeetingWindows final : shell::MeetingWindows {
  std::function<std::optional<std::string>()> on_control_owner;
  std::function<void(const std::string&)> on_stop_remote_control;
  std::function<std::optional<std::string>()> on_share_panel_owner;
  std::function<void()> on_close_share_panel;
  std::function<void(const platform::WindowEvent&)> on_panel_event;

  std::optional<std::string> control_owner() override {
    return on_control_owner ? on_control_owner() : std::nullopt;
  }
  void stop_remote_control(const std::string& reason) override {
    if (on_stop_remote_control) on_stop_remote_control(reason);
  }
  std::optional<std::string> share_panel_owner() override {
    return on_share_panel_owner ? on_share_panel_owner() : std::nullopt;
  }
  void close_share_panel() override {
    if (on_close_share_panel) on_close_share_panel();
  }
  void on_share_panel_event(const platform::WindowEvent& event) override {
    if (on_panel_event) on_panel_event(event);
  }
};

struct FakeSyncControl final : sync::SyncControl {
  std::function<void(net::HubApi, const std::string&)> on_start;
  std::function<void()> on_stop;
  sync::SyncStatusList answer;

  void start(net::HubApi api, const std::string& server) override {
    if (on_start) on_start(std::move(api), server);
  }
  void stop() override {
    if (on_stop) on_stop();
  }
  sync::SyncStatusList statuses() override { return answer; }
};

struct FakeTrayRefresh final : tray::TrayRefresh {
  std::function<void()> on_refresh;
  std::function<void()> on_update;
  std::function<void()> on_inputs_changed;

  void refresh_tray() override {
    if (on_refresh) on_refresh();
  }
  void update_tray() override {
    if (on_update) on_update();
  }
  void inputs_changed() override {
    if (on_inputs_changed) on_inputs_changed();
  }
};

struct FakeNotices final : notify::Notices {
  std::function<void(const std::string&, const std::string&, const std::string&)> on_show;

  void show(const std::string& tag, const std::string& title, const std::string& body) override {
    if (on_show) on_show(tag, title, body);
  }
};

struct FakeOfficeFiles final : office::OfficeFiles {
  std::function<void(std::vector<std::filesystem::path>)> on_open;
  std::function<std::vector<std::filesystem::path>()> on_take_pending;

  void open(std::vector<std::filesystem::path> files) override {
    if (on_open) on_open(std::move(files));
  }
  std::vector<std::filesystem::path> take_pending() override {
    return on_take_pending ? on_take_pending() : std::vector<std::filesystem::path>{};
  }
};

struct FakeSecureBrowserWindows final : securebrowser::SecureBrowserWindows {
  std::function<void()> on_close_all;

  void close_all() override {
    if (on_close_all) on_close_all();
  }
};

// The main loop as its users see it: post and post_after go to the test's functions (unset: dropped).
struct FakeMainLoop final : platform::MainLoop {
  std::function<void(std::function<void()>)> on_post;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> on_post_after;

  int run() override { return 0; }
  void quit(int) override {}
  void post(std::function<void()> task) override {
    if (on_post) on_post(std::move(task));
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (on_post_after) on_post_after(delay, std::move(task));
  }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool on_main_thread() const override { return true; }
};

struct FakeSessionStatus final : shell::SessionStatus {
  std::function<bool()> on_session_running;

  bool session_running() const override { return on_session_running && on_session_running(); }
};

struct FakeAutostart final : shell::Autostart {
  std::function<bool()> on_enabled;
  std::function<void(bool)> on_set;

  bool enabled() override { return on_enabled && on_enabled(); }
  void set(bool enable) override {
    if (on_set) on_set(enable);
  }
};

struct FakeServerPages final : config::ServerPages {
  std::function<void(const std::string&)> on_admit;

  void admit_server_pages(std::string_view server) override {
    if (on_admit) on_admit(std::string(server));
  }
};

struct FakeDeviceName final : state::DeviceName {
  std::function<std::string()> on_device_name;

  std::string device_name() override { return on_device_name ? on_device_name() : std::string(); }
};

struct FakeTokenPresence final : session::TokenPresence {
  std::function<void(std::vector<std::string>)> on_learn;

  void learn(std::vector<std::string> servers) override {
    if (on_learn) on_learn(std::move(servers));
  }
};

struct FakeBrandLogos final : state::BrandLogos {
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)> on_cached_logo;

  std::optional<std::vector<std::uint8_t>> cached_logo(const std::string& server) override {
    return on_cached_logo ? on_cached_logo(server) : std::nullopt;
  }
};

struct FakeEventConnections final : session::EventConnections {
  std::function<void(std::shared_ptr<session::AccountSession>)> on_start;

  void start(session::SessionSlot&, std::shared_ptr<session::AccountSession> session) override {
    if (on_start) on_start(std::move(session));
  }
};

struct FakeConnectionPages final : shell::ConnectionPages {
  std::function<void(state::ConnState)> on_announce_state;
  std::function<void()> on_relink_main_window;

  void announce_state(state::ConnState value) override {
    if (on_announce_state) on_announce_state(value);
  }
  void relink_main_window() override {
    if (on_relink_main_window) on_relink_main_window();
  }
};

struct FakeSessionClient final : notify::SessionClient {
  std::function<std::optional<notify::ActionClient>()> on_client;

  std::optional<notify::ActionClient> session_api_client() override {
    return on_client ? on_client() : std::nullopt;
  }
};

struct FakeCallAnswers final : notify::CallAnswers {
  std::function<Status(const std::string&, const std::string&)> on_run;

  Status run_call_action(const std::string& call_id, const std::string& action) override {
    return on_run ? on_run(call_id, action) : Status{};
  }
};

struct FakeCurrentSession final : office::CurrentSession {
  std::function<std::optional<net::HubApi>()> on_current;

  std::optional<net::HubApi> current_session() const override { return on_current ? on_current() : std::nullopt; }
};

struct FakeMainWindowLocation final : shell::MainWindowLocation {
  std::function<void(std::function<void(std::optional<std::string>, std::optional<std::string>)>)> on_read;

  void read_location(std::function<void(std::optional<std::string>, std::optional<std::string>)> answer) override {
    if (on_read) on_read(std::move(answer));
  }
};

struct FakeFileChooser final : platform::FileChooser {
  std::function<void(platform::FileRequest, std::function<void(std::vector<std::string>)>)> on_choose;

  void choose_files(const platform::FileRequest& request,
                    std::function<void(std::vector<std::string>)> chosen) override {
    if (on_choose) on_choose(request, std::move(chosen));
  }
};

}  // namespace varnisk::testing
