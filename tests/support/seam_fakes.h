/*
 * Implements the program's interfaces as plain structs whose public std::function members a test
 * fills with lambdas, so it sees each argument and picks each answer. The simple fakes keep no
 * state between calls: a setter does not change what a getter answers unless the test's own
 * functions connect the two. FakeMainLoop and FakeRuntime hand tasks to the test, while
 * QuitRecordingLoop and ManualTimersLoop wrap a loop that must outlive them. Functions run on the
 * caller's thread, and only ManualTimersLoop takes a lock, so set them before other threads use
 * the fake.
 */
#pragma once
// Stand-ins for the program's seams (the runtime, the main window, the meeting windows, the sync, the tray, the
// notices, the office files, the secure-browser windows, the app windows, the program's places, start at
// sign-in, the file items, the account items, the updater's items and face, the tray icon) that record what a test's subject asks of
// them. Each call goes to its `on_` function when a test set one; an unset one does nothing (the runtime's
// runs the task at once).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/capabilities.h"
#include "core/clock.h"
#include "core/task_runner.h"
#include "notify/notices.h"
#include "notify/notification_actions.h"
#include "notify/toast_activation.h"
#include "office/file_actions.h"
#include "office/office_files.h"
#include "platform/file_chooser.h"
#include "platform/main_loop.h"
#include "securebrowser/secure_browser_windows.h"
#include "session/event_connections.h"
#include "session/token_presence.h"
#include "shell/app_windows.h"
#include "shell/start_at_sign_in.h"
#include "shell/connection_pages.h"
#include "shell/main_window.h"
#include "shell/main_window_location.h"
#include "shell/meeting_windows.h"
#include "shell/program_places.h"
#include "shell/tray_icon.h"
#include "state/brand_cache.h"
#include "state/device_name.h"
#include "state/running_session.h"
#include "sync/loop/sync_control.h"
#include "tray/account_switch.h"
#include "state/tray_refresh.h"
#include "update/update_control.h"
#include "update/update_ui.h"

namespace varnisk::testing {

// Strings reach the test's function by reference and are good for that call only; a test that
// looks at them later must copy them.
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
    // Calling an empty std::function throws std::bad_function_call, so an unset one has to be
    // passed over here.
    if (f) f(args...);
  }
};

// Stopping remote control or closing the panel leaves the owners as they were: control_owner()
// keeps giving what on_control_owner returns. The panel's event function is called on_panel_event
// because the override already has the longer name.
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

// Starting, stopping and restarting have a function each, while the changes to pairs share one
// that takes text, so a test can compare a whole run of changes, in order, with a list of strings.
struct FakeSyncControl final : sync::SyncControl {
  std::function<void(net::HubApi, const std::string&)> on_start;
  std::function<void()> on_stop;
  std::function<void()> on_restart;
  // What statuses() returns, as a copy. No call on the fake alters it, so a test that wants the
  // status to follow a change sets it itself.
  sync::SyncStatusList answer;

  void start(net::HubApi api, const std::string& server) override {
    if (on_start) on_start(std::move(api), server);
  }
  void stop() override {
    if (on_stop) on_stop();
  }
  sync::SyncStatusList statuses() override { return answer; }
  void restart() override {
    if (on_restart) on_restart();
  }
  // The pairs' changes, each told by name (and the pair's id) to `on_change`.
  std::function<void(const std::string&)> on_change;
  void add(state::SyncPair pair) override { change("add " + pair.id); }
  // The two optional values are left out of the text: a test learns that the pair was updated, not
  // to what. The result is a default Status whatever on_change did.
  Status update(const std::string& id, std::optional<bool>, std::optional<std::vector<std::string>>) override {
    change("update " + id);
    return {};
  }
  void remove(const std::string& id) override { change("remove " + id); }
  void set_paused(bool paused) override { change(paused ? "pause" : "resume"); }
  void sync_now() override { change("sync now"); }
  // For the pair "p1" this tells "apply p1" or "refuse p1". Without the inner parentheses the +
  // would belong to "refuse " alone, and the apply text would lose its id.
  void resolve_deletes(const std::string& id, bool apply) override { change((apply ? "apply " : "refuse ") + id); }

 private:
  void change(const std::string& what) {
    if (on_change) on_change(what);
  }
};

// The four requests stay apart: inputs_changed() does not lead to refresh_tray() here, so a test
// can tell exactly which one its subject made.
struct FakeTrayRefresh final : state::TrayRefresh {
  std::function<void()> on_refresh;
  std::function<void()> on_update;
  std::function<void()> on_inputs_changed;
  std::function<void()> on_update_items_changed;

  void refresh_tray() override {
    if (on_refresh) on_refresh();
  }
  void update_tray() override {
    if (on_update) on_update();
  }
  void inputs_changed() override {
    if (on_inputs_changed) on_inputs_changed();
  }
  void update_items_changed() override {
    if (on_update_items_changed) on_update_items_changed();
  }
};

struct FakeNotices final : notify::Notices {
  std::function<void(const std::string&, const std::string&, const std::string&)> on_show;

  void show(const std::string& tag, const std::string& title, const std::string& body) override {
    if (on_show) on_show(tag, title, body);
  }
};

// Files given to open() are not queued for take_pending(); a test that needs both keeps the list
// in its own functions.
struct FakeOfficeFiles final : office::OfficeFiles {
  std::function<void(std::vector<std::filesystem::path>)> on_open;
  std::function<std::vector<std::filesystem::path>()> on_take_pending;

  void open(std::vector<std::filesystem::path> files) override {
    if (on_open) on_open(std::move(files));
  }
  std::vector<std::filesystem::path> take_pending() override {
    // The empty vector is spelled out because a bare {} cannot be an operand of ?:.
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
  // The test owns the closure it is given and may run it at once, keep it for later or drop it to
  // play a loop that has ended.
  std::function<void(std::function<void()>)> on_post;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> on_post_after;

  // Returns without running anything, and quit() is ignored, so a subject's quit cannot be seen
  // here; QuitRecordingLoop is for that.
  int run() override { return 0; }
  void quit(int) override {}
  void post(std::function<void()> task) override {
    if (on_post) on_post(std::move(task));
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (on_post_after) on_post_after(delay, std::move(task));
  }
  // Real time, unconnected to the delays given to on_post_after. Code that compares the two needs
  // ManualTimersLoop.
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  // True on whichever thread asks, so a subject that checks takes its main-thread path even from a
  // worker.
  bool on_main_thread() const override { return true; }
};

// The runtime as its users see it: each task goes to the test's function; unset, it runs at once on
// the caller's thread (one road at a time).
struct FakeRuntime final : core::TaskRunner {
  std::function<void(std::function<void()>)> on_spawn;
  std::function<void(std::function<void()>)> on_spawn_blocking;
  std::function<void(std::chrono::steady_clock::duration, std::function<void()>)> on_run_after;

  // Run at once, a task that spawns another runs it to its end before its own next line. A subject
  // that spawns while holding a plain mutex which the task also locks would hang here. The task is
  // moved only in the branch that hands it over.
  void spawn(std::function<void()> task) override { on_spawn ? on_spawn(std::move(task)) : task(); }
  void spawn_blocking(std::function<void()> task) override {
    on_spawn_blocking ? on_spawn_blocking(std::move(task)) : task();
  }
  void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    // Unset, the delay is ignored. A task that schedules itself again would then call itself
    // without end, so set on_run_after for anything periodic.
    on_run_after ? on_run_after(delay, std::move(task)) : task();
  }
};

// The running session: whether one runs, its server access and its port, each answered by the
// test's function (none when unset).
struct FakeRunningSession final : state::RunningSession {
  // The three answers are independent: a test can have a session running with no server access or
  // port, and must set all it wants to agree. on_current answers session_api() and on_client
  // answers session_port().
  std::function<bool()> on_session_running;
  std::function<std::optional<net::HubApi>()> on_current;
  std::function<std::optional<state::SessionPort>()> on_client;

  // Unset means not running; the && keeps the empty function from being called.
  bool session_running() const override { return on_session_running && on_session_running(); }
  std::optional<net::HubApi> session_api() const override { return on_current ? on_current() : std::nullopt; }
  std::optional<state::SessionPort> session_port() const override { return on_client ? on_client() : std::nullopt; }
};

struct FakeAppWindows final : shell::AppWindows {
  std::function<void(const std::string&)> on_route_app_link;
  std::function<Status(const std::string&)> on_open_server_url_window;
  std::function<Status(const std::string&)> on_open_external_url;
  std::function<Status(const std::string&)> on_close_window;

  void route_app_link(const std::string& link) override {
    if (on_route_app_link) on_route_app_link(link);
  }
  Status open_server_url_window(const std::string& path) override { return answer(on_open_server_url_window, path); }
  Status open_external_url(const std::string& url) override { return answer(on_open_external_url, url); }
  Status close_window(const std::string& label) override { return answer(on_close_window, label); }

 private:
  // Shared by the three calls that return a Status: the test's function decides the result, which
  // lets it try the subject's failure path, and an unset one gives a default Status.
  static Status answer(const std::function<Status(const std::string&)>& f, const std::string& arg) {
    return f ? f(arg) : Status{};
  }
};

struct FakeProgramPlaces final : shell::ProgramPlaces {
  std::function<Status()> on_reveal_log_folder;
  std::function<Status()> on_reveal_sync_folder;
  std::function<void()> on_open_about;

  Status reveal_log_folder() override { return on_reveal_log_folder ? on_reveal_log_folder() : Status{}; }
  Status reveal_sync_folder() override { return on_reveal_sync_folder ? on_reveal_sync_folder() : Status{}; }
  void open_about() override {
    if (on_open_about) on_open_about();
  }
};

// set() does not change what enabled() answers. To test a switch being turned on and read back,
// let both functions use one variable of the test's.
struct FakeStartAtSignIn final : shell::StartAtSignIn {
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
    // A string_view does not turn into a std::string by itself; the copy also gives the function
    // text that does not depend on the caller's buffer.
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
    // No value means no logo is cached, which a subject can tell from a cached logo of zero bytes.
    return on_cached_logo ? on_cached_logo(server) : std::nullopt;
  }
};

struct FakeEventConnections final : session::EventConnections {
  std::function<void(std::shared_ptr<session::AccountSession>)> on_start;

  // The slot is not passed on. When on_start is unset, this reference to the session is released
  // as the call returns, and the session ends with it if nobody else holds one.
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

struct FakeCallAnswers final : notify::CallAnswers {
  std::function<Status(const std::string&, const std::string&)> on_run;

  Status run_call_action(const std::string& call_id, const std::string& action) override {
    return on_run ? on_run(call_id, action) : Status{};
  }
};

struct FakeMainWindowLocation final : shell::MainWindowLocation {
  std::function<void(std::function<void(std::optional<std::string>, std::optional<std::string>)>)> on_read;

  // The test holds the answer and may call it now or later, to play a slow page. While on_read is
  // unset the answer is never called, so a subject that waits for it gets no further.
  void read_location(std::function<void(std::optional<std::string>, std::optional<std::string>)> answer) override {
    if (on_read) on_read(std::move(answer));
  }
};

struct FakeFileChooser final : platform::FileChooser {
  std::function<void(platform::FileRequest, std::function<void(std::vector<std::string>)>)> on_choose;

  void choose_files(const platform::FileRequest& request,
                    std::function<void(std::vector<std::string>)> chosen) override {
    // The function takes the request by value and so gets a copy it may keep after the call.
    // Unset, `chosen` is never called, not even with an empty list.
    if (on_choose) on_choose(request, std::move(chosen));
  }
};

struct FakeFileActions final : office::FileActions {
  std::function<void()> on_pick_and_open;
  std::function<void()> on_save_local_copy;

  void pick_and_open() override {
    if (on_pick_and_open) on_pick_and_open();
  }
  void save_local_copy() override {
    if (on_save_local_copy) on_save_local_copy();
  }
};

struct FakeAccountSwitch final : tray::AccountSwitch {
  std::function<void()> on_add_account;
  std::function<void(const std::string&)> on_switch_account;

  void add_account() override {
    if (on_add_account) on_add_account();
  }
  void switch_account(const std::string& server) override {
    if (on_switch_account) on_switch_account(server);
  }
};

struct FakeUpdateControl final : update::UpdateControl {
  std::function<void()> on_start_check;
  std::function<void()> on_start_install;
  // The two items' labels: an idle updater with nothing pending unless a test sets others.
  update::UpdateMenuLabels labels{"Check for updates", true, "Install update and restart", false};

  void start_check() override {
    if (on_start_check) on_start_check();
  }
  void start_install() override {
    if (on_start_install) on_start_install();
  }
  // A copy of the labels as they are now. start_check() and start_install() do not change them; a
  // test's function can, to show an updater at work.
  update::UpdateMenuLabels menu_labels() const override { return labels; }
};

struct FakeTrayIcon final : shell::TrayIcon {
  std::function<void(const std::string&)> on_set_tooltip;
  std::function<void(std::uint32_t)> on_show_unread_mark;

  void set_tooltip(const std::string& text) override {
    if (on_set_tooltip) on_set_tooltip(text);
  }
  void show_unread_mark(std::uint32_t count) override {
    if (on_show_unread_mark) on_show_unread_mark(count);
  }
  // The answer of shown_by_desktop(); set it to false to play a desktop that does not show the
  // icon.
  bool shown = true;
  bool shown_by_desktop() const override { return shown; }
};

// A main loop that runs on `inner` and tells `on_quit` of each quit.
struct QuitRecordingLoop final : platform::MainLoop {
  explicit QuitRecordingLoop(platform::MainLoop& inner) : inner(inner) {}
  platform::MainLoop& inner;
  std::function<void(int)> on_quit;

  int run() override { return inner.run(); }
  void quit(int exit_code) override {
    // Told before the inner loop quits, so the function sees the state as it was at the request. A
    // quit made directly on `inner` is not told.
    if (on_quit) on_quit(exit_code);
    inner.quit(exit_code);
  }
  void post(std::function<void()> task) override { inner.post(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner.post_after(delay, std::move(task));
  }
  std::chrono::steady_clock::time_point now() const override { return inner.now(); }
  bool on_main_thread() const override { return inner.on_main_thread(); }
};

// A main loop that runs on `inner` but whose delayed closures wait for the test: they fall due by
// `clock`, which the test moves with advance() on the main thread (a real window's loop, with
// the program's timers in the test's hands).
struct ManualTimersLoop final : platform::MainLoop {
  ManualTimersLoop(platform::MainLoop& inner, core::ManualClock& clock) : inner(inner), clock(clock) {}
  platform::MainLoop& inner;
  core::ManualClock& clock;

  int run() override { return inner.run(); }
  void quit(int exit_code) override { inner.quit(exit_code); }
  // Only delayed closures wait for the test: a posted one goes straight to the inner loop and runs
  // as that loop turns.
  void post(std::function<void()> task) override { inner.post(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // post_after() may come from another thread while advance() takes closures out, hence the
    // lock.
    std::lock_guard lock(mutex);
    // Kept by the time it falls due, not by the delay. Posted with 200 ms, a closure stays through
    // advance(150) and runs in a following advance(50). A delay of zero still waits for the next
    // advance().
    timers.emplace(clock.steady_now() + delay, std::move(task));
  }
  // The manual clock's time, so that a subject measuring with now() agrees with the moments its
  // timers fall due.
  std::chrono::steady_clock::time_point now() const override { return clock.steady_now(); }
  bool on_main_thread() const override { return inner.on_main_thread(); }

  // Moves the clock and runs the closures that fell due, on the calling thread.
  void advance(std::chrono::milliseconds by) {
    // The clock jumps the whole way before the first closure runs. A timer that posts itself again
    // every 100 ms therefore runs once in advance(1000), as its next turn is due at 1100; use
    // smaller steps to see each turn. A closure posted with no delay during the run is due already
    // and runs in the same call.
    clock.advance(by);
    while (auto task = next_due()) (*task)();
  }

 private:
  // Takes out one closure under the lock and returns it to be run after the lock is released. A
  // closure may call post_after() itself, which would lock the same non-recursive mutex again.
  std::optional<std::function<void()>> next_due() {
    std::lock_guard lock(mutex);
    // A closure due exactly now counts as due; the first entry is the earliest, so if it must
    // wait, all the others must too.
    if (timers.empty() || timers.begin()->first > clock.steady_now()) return std::nullopt;
    // Moved out before the erase, which destroys what the map still holds.
    auto task = std::move(timers.begin()->second);
    timers.erase(timers.begin());
    return task;
  }
  std::mutex mutex;
  // A multimap, because several closures may fall due at the same moment: they all stay, and run
  // in the order they were posted. Those still waiting when the loop is destroyed are dropped
  // without running.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
};

struct FakeUpdateUi final : update::UpdateUi {
  std::function<void(const std::string&)> on_emit_status;
  std::function<void(const update::UpdateDialogTexts&, const std::optional<std::string>&, std::function<void(bool)>)>
      on_show_dialog;
  std::function<Status(const std::filesystem::path&)> on_restart;

  void emit_status(const std::string& status_json) override {
    if (on_emit_status) on_emit_status(status_json);
  }
  void show_dialog(const update::UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                   std::function<void(bool)> answer) override {
    // The test answers in the user's place by calling `answer` with true or false, at once or
    // later. With on_show_dialog unset the dialog stays unanswered.
    if (on_show_dialog) on_show_dialog(texts, parent, std::move(answer));
  }
  Status restart(const std::filesystem::path& program) override {
    // Unlike the other fakes, an unset function here gives a failure, so a subject carries on as
    // after a restart that did not happen. A test of the successful path must set on_restart.
    return on_restart ? on_restart(program) : Status(fail("no restart"));
  }
};

}  // namespace varnisk::testing
