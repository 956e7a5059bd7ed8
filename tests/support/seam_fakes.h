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

}  // namespace varnisk::testing
