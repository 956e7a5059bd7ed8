/*
 * Keeps the tray's menu, labels and icon in step with the program's state, and turns menu picks
 * into calls on the parts given to connect(). inputs() takes a snapshot, the menu and labels are
 * built from it at the call, and closures posted to loop_ put them on the tray. Those closures may
 * run in another order than their numbers, so next_menu_ and next_labels_ number them, and
 * applied_menu_ and applied_labels_ tell which ones are stale. Until connect() runs, picks do
 * nothing and the snapshot keeps defaults for what the parts supply.
 */
#include "tray/tray_controller.h"

#include "core/log.h"
#include "state/settings.h"
#include "tray/unread_badge.h"

namespace varnisk::tray {

namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

TrayController::TrayController(state::State& state, platform::Tray& tray, platform::MainLoop& loop)
    : state_(state), tray_(tray), loop_(loop) {}

void TrayController::connect(TrayParts parts) { parts_.emplace(std::move(parts)); }

SyncView TrayController::sync_view() const {
  SyncView view;
  if (!parts_) return view;
  const auto statuses = parts_->sync.statuses();
  view.paused = statuses.paused;
  for (const auto& pair : statuses.pairs) view.pairs.push_back({pair.state, pair.runtime.pending});
  return view;
}

std::optional<UpdateItems> TrayController::update_items() const {
  if (!parts_) return std::nullopt;
  const update::UpdateMenuLabels labels = parts_->updates.menu_labels();
  return UpdateItems{labels.check_label, labels.check_enabled, labels.install_label, labels.install_enabled};
}

// Works before connect() too: sync_view() is then empty, update_items() gives none, and the
// session and autostart flags are false.
TrayInputs TrayController::inputs() const {
  TrayInputs in;
  in.lang = state_.ui_language;
  in.connection = state_.conn_state.copy();
  in.session_running = parts_ && parts_->session.session_running();
  in.sync = sync_view();
  // The pause is the settings' flag: a toggle relabels at once, before the pair loops notice it.
  in.sync.paused = state_.settings.with([](const state::Settings& s) { return s.sync.paused; });
  in.update = update_items();
  in.policy = tray_policy(state_.managed);
  in.accounts = state_.settings.with([](const state::Settings& s) { return s.accounts; });
  in.server = state::server_base_url(state_);
  in.autostart_enabled = parts_ && parts_->autostart.enabled();
  return in;
}

// The menu and the first labels come from one snapshot, so they agree. If the tray can't be
// created, the error is returned before any sequence number or label changes, though default_icon_
// is already kept.
Status TrayController::create(std::optional<core::RgbaImage> default_icon) {
  default_icon_ = std::move(default_icon);
  const TrayInputs in = inputs();
  platform::TrayIconSpec spec{std::string(kTrayId), std::string(state::kDefaultBrandTitle), default_icon_,
                              build_tray_menu(in)};
  platform::TrayHandlers handlers;
  handlers.menu_item = [this](const std::string& id) { on_menu_event(id); };
  handlers.activate = [this] {
    if (parts_) parts_->main_window.show();
  };
  if (auto created = tray_.create(spec, std::move(handlers)); !created) return created;
  // Taking fresh numbers here makes closures posted before the tray was created stale, so an older
  // menu or relabel can't replace this one.
  applied_menu_ = ++next_menu_;
  applied_labels_ = ++next_labels_;
  shown_labels_ = tray_labels(in);
  apply_labels(*shown_labels_);
  return {};
}

void TrayController::remove() {
  tray_.remove();
  shown_labels_.reset();
}

// Rebuilds the whole menu, where update_tray() only relabels it. It takes a number from both
// counters because the new menu also brings labels.
void TrayController::refresh_tray() {
  const TrayInputs in = inputs();
  const std::uint64_t menu_seq = ++next_menu_;
  const std::uint64_t labels_seq = ++next_labels_;
  loop_.post([this, menu = build_tray_menu(in), labels = tray_labels(in), menu_seq, labels_seq] {
    // A menu older than the one in place is dropped whole, its labels included.
    if (!tray_.exists() || menu_seq < applied_menu_) return;
    applied_menu_ = menu_seq;
    (void)tray_.set_menu(menu);
    // The fresh menu carries build-time labels: the newest relabel goes with it.
    if (labels_seq > applied_labels_) {
      applied_labels_ = labels_seq;
      shown_labels_ = labels;
    }
    // Applied even when this call's labels lost. If this refresh took label number 5 and a relabel
    // numbered 6 ran first, the menu just set carries the labels of 5, and this puts those of 6
    // back.
    if (shown_labels_) apply_labels(*shown_labels_);
  });
}

void TrayController::update_tray() {
  const std::uint64_t seq = ++next_labels_;
  const TrayLabels labels = tray_labels(inputs());
  loop_.post([this, labels, seq] {
    // A refresh or relabel with a higher number has already run, so these labels are out of date:
    // 7 is dropped once 8 is applied.
    if (seq < applied_labels_) return;
    applied_labels_ = seq;
    shown_labels_ = labels;
    apply_labels(labels);
  });
}

void TrayController::apply_labels(const TrayLabels& labels) {
  if (!tray_.exists()) return;
  (void)tray_.set_item_label("status", labels.status);
  (void)tray_.set_item_label("sync_status", labels.sync_line);
  (void)tray_.set_item_label("sync_toggle", labels.toggle_label);
  (void)tray_.set_item_enabled("sync_toggle", labels.toggle_enabled);
}

// Without announced changes the tray is relabelled at every interval, changed or not. With them a
// tick is armed only after a change, so an idle program isn't woken for the tray.
void TrayController::start_refresh_loop() {
  if (!parts_ || !parts_->changes_announced) {
    loop_.post_after(kTrayRefreshInterval, [this] { refresh_loop_tick(); });
    return;
  }
  ticks_from_ = loop_.now();
  changed_ = true;  // the first relabel comes at the first tick, as it always did
  arm_announced_tick();
}

void TrayController::inputs_changed() {
  // The exchange folds a burst of changes into one posted closure. The flag stays set until
  // announced_tick() clears it.
  if (changed_.exchange(true)) return;  // the tick that relabels is on its way
  // A stop at the program's end announces too: the closure must not outlive the controller.
  loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) arm_announced_tick();
  });
}

// Ticks fall on whole intervals counted from ticks_from_, however the changes are spaced. An empty
// ticks_from_ means start_refresh_loop() hasn't run; it arms the first tick itself, so an earlier
// announcement can be ignored here.
void TrayController::arm_announced_tick() {
  if (tick_armed_ || !ticks_from_) return;
  tick_armed_ = true;
  const auto now = loop_.now();
  // The division drops the part interval and the 1 moves to the next boundary. With an interval of
  // 5 s and 12 s elapsed, 12 / 5 + 1 is 3, so the tick is due at 15 s. Exactly on a boundary the
  // following one is chosen, so the wait is never zero.
  const auto next = *ticks_from_ + ((now - *ticks_from_) / kTrayRefreshInterval + 1) * kTrayRefreshInterval;
  // Rounding up keeps the timer from being set short of the boundary, where a new change would arm
  // a second tick for the same boundary.
  loop_.post_after(std::chrono::ceil<std::chrono::milliseconds>(next - now),
                   [this, alive = std::weak_ptr<bool>(alive_)] {
                     if (alive.lock()) announced_tick();
                   });
}

void TrayController::announced_tick() {
  // Cleared before the relabel, so that a change announced meanwhile can arm the next tick.
  tick_armed_ = false;
  changed_ = false;  // a change from here on is one this relabel may miss: it arms the next tick
  update_tray();
}

void TrayController::refresh_loop_tick() {
  update_tray();
  // The next wait starts after this update was handed over.
  loop_.post_after(kTrayRefreshInterval, [this] { refresh_loop_tick(); });
}

// The labels are read at the call and only applied on the loop. Before connect() there are none
// and nothing is posted.
void TrayController::update_items_changed() {
  const auto items = update_items();
  if (!items) return;
  loop_.post([this, items = *items] {
    if (!tray_.exists()) return;
    (void)tray_.set_item_label("check_update", items.check_label);
    (void)tray_.set_item_enabled("check_update", items.check_enabled);
    (void)tray_.set_item_label("install_update", items.install_label);
    (void)tray_.set_item_enabled("install_update", items.install_enabled);
  });
}

void TrayController::set_tooltip(const std::string& text) {
  if (tray_.exists()) (void)tray_.set_tooltip(text);
}

bool TrayController::shown_by_desktop() const { return tray_.exists() && tray_.has_host(); }

// Only zero or non-zero matters: the number itself is not drawn. The brand icon comes first, then
// the icon given to create(); with neither, the tray's icon stays as it is.
void TrayController::show_unread_mark(std::uint32_t count) {
  auto source = state_.brand_icon.copy();
  if (!source) source = default_icon_;
  if (!source || !tray_.exists()) return;
  (void)tray_.set_icon(count != 0 ? draw_unread_badge(*source) : *source);
}

// The flag must be set first, because update_tray() reads it back through inputs() at once. The
// relabel therefore shows the new state without waiting for the restarted sync.
void TrayController::set_sync_paused(bool paused) {
  state_.settings.with([paused](state::Settings& s) { s.sync.paused = paused; });
  state::save_settings(state_);
  if (parts_) parts_->sync.restart();
  update_tray();
}

void TrayController::on_menu_event(const std::string& id) {
  if (!parts_) return;
  TrayParts& parts = *parts_;
  if (id == "show") return parts.main_window.show();
  if (id == "compose" || id == "chat" || id == "calendar") {
    return parts.windows.route_app_link(id == "compose" ? "zevuzovivu://mail/compose" : "zevuzovivu://" + id);
  }
  if (id == "open_file" || id == "save_local_copy") return run_file_action(id);
  if (id == "sync_status" || id == "desktop_settings") return parts.main_window.navigate("/settings/desktop");
  if (id == "sync_toggle") {
    // Checked again at the pick, since the policy must hold whatever state the menu item was left
    // in.
    if (tray_policy(state_.managed).sync_disabled) return;
    const bool paused = state_.settings.with([](const state::Settings& s) { return s.sync.paused; });
    return set_sync_paused(!paused);
  }
  if (id == "sync_open") return core::log_failure(kApp, parts.places.reveal_sync_folder(), "eşitleme klasörü");
  if (id == "autostart") return toggle_autostart();
  if (id == "add_account") return parts.accounts.add_account();
  if (id == "check_update") return parts.updates.start_check();
  if (id == "install_update") return parts.updates.start_install();
  if (id == "about") return parts.places.open_about();
  if (id == "logs") return core::log_failure(kApp, parts.places.reveal_log_folder(), "günlük klasörü");
  if (id == "quit") return loop_.quit(0);
  // An id that matched nothing above is tried as an account item; one that account_item_index()
  // doesn't recognise is ignored.
  switch_to_account_item(id);
}

void TrayController::run_file_action(const std::string& id) {
  // The items are disabled under the policy; a pick that slips through changes nothing.
  if (tray_policy(state_.managed).file_open_disabled) return;
  if (id == "open_file") return parts_->files.pick_and_open();
  parts_->files.save_local_copy();
}

void TrayController::toggle_autostart() {
  if (tray_policy(state_.managed).autostart) return;
  // The new value is the opposite of what autostart reports now, not of the check mark in the
  // menu, which may be older.
  parts_->autostart.set(!parts_->autostart.enabled());
  // The check mark shows what the desktop now holds, also when the change failed.
  refresh_tray();
}

void TrayController::switch_to_account_item(const std::string& id) {
  const auto index = account_item_index(id);
  if (!index) return;
  // The index comes from the menu as it was built, and the account list may have shrunk since:
  // index 2 with two accounts left gives none, and the pick does nothing. The server is copied out
  // so that the switch starts after the settings callback has returned.
  const auto server = state_.settings.with([&](const state::Settings& s) -> std::optional<std::string> {
    if (*index >= s.accounts.size()) return std::nullopt;
    return s.accounts[*index].server;
  });
  if (server) parts_->accounts.switch_account(*server);
}

}  // namespace varnisk::tray
