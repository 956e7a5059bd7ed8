#include "tray/tray_controller.h"

#include "state/settings.h"
#include "tray/unread_badge.h"

namespace varnisk::tray {

TrayController::TrayController(state::State& state, platform::Tray& tray, platform::MainLoop& loop,
                               TrayInputHooks inputs, TrayActions actions)
    : state_(state), tray_(tray), loop_(loop), hooks_(std::move(inputs)), actions_(std::move(actions)) {}

TrayInputs TrayController::inputs() const {
  TrayInputs in;
  in.lang = state_.ui_language;
  in.connection = state_.conn_state.copy();
  in.session_running = hooks_.session_running && hooks_.session_running();
  if (hooks_.sync_status) in.sync = hooks_.sync_status();
  // The pause is the settings' flag: a toggle relabels at once, before the pair loops notice it.
  in.sync.paused = state_.settings.with([](const state::Settings& s) { return s.sync.paused; });
  in.update = update_items_.copy();
  in.policy = tray_policy(state_.managed);
  in.accounts = state_.settings.with([](const state::Settings& s) { return s.accounts; });
  in.server = state::server_base_url(state_);
  in.autostart_enabled = hooks_.autostart_enabled && hooks_.autostart_enabled();
  return in;
}

Status TrayController::create(std::optional<core::RgbaImage> default_icon) {
  default_icon_ = std::move(default_icon);
  const TrayInputs in = inputs();
  platform::TrayIconSpec spec{std::string(kTrayId), std::string(state::kDefaultBrandTitle), default_icon_,
                              build_tray_menu(in)};
  platform::TrayHandlers handlers;
  handlers.menu_item = [this](const std::string& id) { on_menu_event(id); };
  handlers.activate = [this] { run(actions_.show_main_window); };
  if (auto created = tray_.create(spec, std::move(handlers)); !created) return created;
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

void TrayController::refresh_tray() {
  const TrayInputs in = inputs();
  const std::uint64_t menu_seq = ++next_menu_;
  const std::uint64_t labels_seq = ++next_labels_;
  loop_.post([this, menu = build_tray_menu(in), labels = tray_labels(in), menu_seq, labels_seq] {
    if (!tray_.exists() || menu_seq < applied_menu_) return;
    applied_menu_ = menu_seq;
    (void)tray_.set_menu(menu);
    // The fresh menu carries build-time labels: the newest relabel goes with it.
    if (labels_seq > applied_labels_) {
      applied_labels_ = labels_seq;
      shown_labels_ = labels;
    }
    if (shown_labels_) apply_labels(*shown_labels_);
  });
}

void TrayController::update_tray() {
  const std::uint64_t seq = ++next_labels_;
  const TrayLabels labels = tray_labels(inputs());
  loop_.post([this, labels, seq] {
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

void TrayController::start_refresh_loop() {
  if (!hooks_.changes_announced) {
    loop_.post_after(kTrayRefreshInterval, [this] { refresh_loop_tick(); });
    return;
  }
  ticks_from_ = loop_.now();
  changed_ = true;  // the first relabel comes at the first tick, as it always did
  arm_announced_tick();
}

void TrayController::inputs_changed() {
  if (changed_.exchange(true)) return;  // the tick that relabels is on its way
  // A stop at the program's end announces too: the closure must not outlive the controller.
  loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) arm_announced_tick();
  });
}

void TrayController::arm_announced_tick() {
  if (tick_armed_ || !ticks_from_) return;
  tick_armed_ = true;
  const auto now = loop_.now();
  const auto next = *ticks_from_ + ((now - *ticks_from_) / kTrayRefreshInterval + 1) * kTrayRefreshInterval;
  loop_.post_after(std::chrono::ceil<std::chrono::milliseconds>(next - now),
                   [this, alive = std::weak_ptr<bool>(alive_)] {
                     if (alive.lock()) announced_tick();
                   });
}

void TrayController::announced_tick() {
  tick_armed_ = false;
  changed_ = false;  // a change from here on is one this relabel may miss: it arms the next tick
  update_tray();
}

void TrayController::refresh_loop_tick() {
  update_tray();
  // The next wait starts after this update was handed over.
  loop_.post_after(kTrayRefreshInterval, [this] { refresh_loop_tick(); });
}

void TrayController::set_update_items(const UpdateItems& items) {
  update_items_.set(items);
  loop_.post([this, items] {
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

void TrayController::show_unread_mark(std::uint32_t count) {
  auto source = state_.brand_icon.copy();
  if (!source) source = default_icon_;
  if (!source || !tray_.exists()) return;
  (void)tray_.set_icon(count != 0 ? draw_unread_badge(*source) : *source);
}

void TrayController::set_sync_paused(bool paused) {
  state_.settings.with([paused](state::Settings& s) { s.sync.paused = paused; });
  state::save_settings(state_);
  run(actions_.start_sync_manager);
  update_tray();
}

void TrayController::on_menu_event(const std::string& id) {
  const TrayPolicy policy = tray_policy(state_.managed);
  if (id == "show") return run(actions_.show_main_window);
  if (id == "compose" || id == "chat" || id == "calendar") {
    const std::string link = id == "compose" ? "zevuzovivu://mail/compose" : "zevuzovivu://" + id;
    if (actions_.route_app_link) actions_.route_app_link(link);
    return;
  }
  if (id == "open_file" || id == "save_local_copy") {
    // The items are disabled under the policy; a pick that slips through changes nothing.
    if (policy.file_open_disabled) return;
    return run(id == "open_file" ? actions_.pick_and_open_file : actions_.save_local_copy);
  }
  if (id == "sync_status" || id == "desktop_settings") {
    if (actions_.navigate_main_window) actions_.navigate_main_window("/settings/desktop");
    return;
  }
  if (id == "sync_toggle") {
    if (policy.sync_disabled) return;
    const bool paused = state_.settings.with([](const state::Settings& s) { return s.sync.paused; });
    return set_sync_paused(!paused);
  }
  if (id == "sync_open") return run(actions_.reveal_sync_folder);
  if (id == "autostart") {
    if (policy.autostart || !actions_.set_autostart) return;
    actions_.set_autostart(!(hooks_.autostart_enabled && hooks_.autostart_enabled()));
    // The check mark shows what the desktop now holds, also when the change failed.
    return refresh_tray();
  }
  if (id == "add_account") return run(actions_.add_account);
  if (id == "check_update") return run(actions_.check_update);
  if (id == "install_update") return run(actions_.install_update);
  if (id == "about") return run(actions_.open_about);
  if (id == "logs") return run(actions_.reveal_log_folder);
  if (id == "quit") return run(actions_.quit);
  if (const auto index = account_item_index(id)) {
    const auto server = state_.settings.with([&](const state::Settings& s) -> std::optional<std::string> {
      if (*index >= s.accounts.size()) return std::nullopt;
      return s.accounts[*index].server;
    });
    if (server && actions_.switch_account) actions_.switch_account(*server);
  }
}

}  // namespace varnisk::tray
