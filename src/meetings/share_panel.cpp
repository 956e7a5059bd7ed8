/*
 * Runs the share panel as one window plus one guarded state record that holds owner, payload,
 * position and the closing mark. An owner page opens the panel and pushes payloads, which are
 * stored first and then emitted to the window; the panel page can also fetch the stored one. Panel
 * actions travel the other way, as a script call in the owner's page. Window events feed the
 * position back, and it is written to disk when the window is destroyed. The closing mark must be
 * set before the program destroys the window, since the event handler uses it to tell that from a
 * close by the user.
 */
#include "meetings/share_panel.h"

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/url.h"
#include "meetings/meeting_windows.h"

namespace varnisk::meetings {
namespace {

constexpr std::string_view kShare = "varnisk::share";

}  // namespace

SharePanel::SharePanel(SharePanelServices services, std::filesystem::path position_file)
    : s_(std::move(services)), position_file_(std::move(position_file)), alive_(std::make_shared<bool>(true)) {
  // Loaded here so that the first open can already place the window where it was last left.
  state_.with([&](SharePanelState& state) { state.position = read_panel_position(position_file_); });
}

std::optional<std::string> SharePanel::share_panel_owner() const {
  return state_.with([](const SharePanelState& state) { return state.owner; });
}

std::optional<PanelPosition> SharePanel::position() const {
  return state_.with([](const SharePanelState& state) { return state.position; });
}

// Validation runs on the calling thread, so a bad payload is answered before anything is posted.
// If this object is gone when the posted task runs, the answer is not called.
void SharePanel::open(core::Json payload, std::string caller, std::function<void(Status)> answer) {
  if (!is_valid_share_state(payload)) {
    answer(fail("invalid"));
    return;
  }
  s_.loop.post([this, alive = std::weak_ptr<bool>(alive_), payload = std::move(payload), caller = std::move(caller),
                answer = std::move(answer)] {
    if (alive.lock()) answer(open_on_main(payload, caller));
  });
}

Status SharePanel::open_on_main(const core::Json& payload, const std::string& caller) {
  // Stored before the window exists, so a new page that asks for its state while loading finds
  // this payload. The latest caller becomes the owner, even when the panel was opened by another
  // page.
  const auto saved = state_.with([&](SharePanelState& state) {
    state.owner = caller;
    state.payload = payload;
    state.closing = false;
    return state.position;
  });
  const std::string label(kPanelLabel);
  if (s_.desktop.has_window(label)) {
    // Already shown: only the new state goes over; the window stays where the user put it.
    emit_share_panel_state(payload);
    return {};
  }
  platform::WindowOptions options;
  options.label = label;
  options.url = core::local_page_url("/share.html");
  options.title = panel_title(payload);
  options.width = kPanelWidth;
  options.height = kPanelHeight;
  options.style = fixed_on_top_style();
  options.style.decorated = false;
  options.style.transparent = true;
  options.style.focus_on_show = false;
  options.style.skip_taskbar = true;
  options.style.position = panel_placement(saved, s_.placement.displays());
  if (auto built = s_.desktop.create_window(options, local_page_handlers()); !built) {
    core::log_warn(kShare, "paylaşım paneli açılamadı: " + built.error());
    return fail(built.error());
  }
  // Compared again because the owner may have changed while the window was being created.
  if (share_panel_owner() == caller) {
    // X11 cannot keep a window out of captures; where the desktop can, it does.
    (void)s_.placement.protect_content(label);
    core::log_info(kShare, "paylaşım paneli açıldı");
    return {};
  }
  // Another page opened or closed the panel meanwhile: this window is not wanted.
  state_.with([](SharePanelState& state) { state.closing = true; });
  (void)s_.desktop.destroy(label);
  return {};
}

Status SharePanel::update(const core::Json& payload, const std::string& caller) {
  if (!is_valid_share_state(payload)) return fail("invalid");
  // The owner check and the store share one lock, so a payload from a page that has just lost the
  // panel cannot overwrite the new owner's. A caller that is not the owner is ignored and still
  // gets success.
  const bool from_owner = state_.with([&](SharePanelState& state) {
    if (state.owner != caller) return false;
    state.payload = payload;
    return true;
  });
  if (from_owner && s_.desktop.has_window(std::string(kPanelLabel))) emit_share_panel_state(payload);
  return {};
}

void SharePanel::close_from(const std::string& caller) {
  // With no owner the comparison is false, so a late close from a former owner does nothing.
  if (share_panel_owner() == caller) close_share_panel();
}

core::Json SharePanel::state_for(const std::string& caller) const {
  if (caller != kPanelLabel) return nullptr;
  // JSON null stands for "no payload", as after a close; another window asking gets the same
  // answer.
  return state_.with([](const SharePanelState& state) { return state.payload.value_or(core::Json(nullptr)); });
}

Status SharePanel::action(const std::string& caller, const std::string& action,
                          const std::optional<std::string>& emoji) {
  if (caller != kPanelLabel) return fail("forbidden");
  // Checked before the owner is looked up: an unknown action reports its own error even when no
  // meeting is left.
  auto command = panel_command(action, emoji);
  if (!command) return fail(command.error());
  const auto owner = share_panel_owner();
  if (!owner || !s_.desktop.has_window(*owner)) return fail("no meeting");
  if (action == "open_chat" || action == "focus") {
    (void)s_.desktop.unminimize(*owner);
    (void)s_.desktop.show(*owner);
    (void)s_.desktop.focus(*owner);
  }
  send_share_panel_command(*owner, *command);
  return {};
}

Status SharePanel::resize(const std::string& caller, double width, double height) {
  if (caller != kPanelLabel) return fail("forbidden");
  const PanelSize size = clamp_panel_size(width, height);
  return s_.placement.resize_window(caller, size.width, size.height);
}

void SharePanel::close_share_panel() {
  const std::string label(kPanelLabel);
  const bool exists = s_.desktop.has_window(label);
  state_.with([&](SharePanelState& state) {
    // Set only when there is a window to destroy. The mark is cleared by the Destroyed event or
    // the next open, so setting it without a window would leave it standing.
    state.closing = exists;
    state.owner.reset();
    state.payload.reset();
  });
  // Called outside the lock and after the state change, so a Destroyed event finds the mark set
  // and can take the lock itself.
  if (exists) (void)s_.desktop.destroy(label);
}

void SharePanel::on_panel_event(const platform::WindowEvent& event) {
  if (event.label != kPanelLabel) return;
  if (event.kind == platform::WindowEventKind::Moved) {
    // Positions are kept in logical units: x = 300 at scale 1.5 is stored as 200. A scale of zero
    // or less counts as 1, which avoids dividing by zero.
    const double scale = event.scale > 0 ? event.scale : 1.0;
    state_.with([&](SharePanelState& state) { state.position = PanelPosition{event.x / scale, event.y / scale}; });
    return;
  }
  if (event.kind != platform::WindowEventKind::Destroyed) return;
  struct Seen {
    std::optional<PanelPosition> position;
    bool closing = false;
    std::optional<std::string> owner;
  };
  // Reads and clears the mark in one step, so it covers a single destruction and the next one by
  // the user is reported again.
  const Seen seen = state_.with([](SharePanelState& state) {
    return Seen{state.position, std::exchange(state.closing, false), state.owner};
  });
  // Moves only update memory; the file is written once, when the window goes, and not at all if no
  // position is known.
  if (seen.position) save_position(*seen.position);
  // The user (or the desktop) took the panel down: its owner hears of it and stays the owner.
  if (!seen.closing && seen.owner && s_.desktop.has_window(*seen.owner)) {
    send_share_panel_command(*seen.owner, core::Json{{"type", "panel_closed"}});
  }
}

void SharePanel::emit_share_panel_state(const core::Json& payload) {
  s_.desktop.emit(std::string(kPanelStateEvent), core::dump_compact(payload), std::string(kPanelLabel));
}

void SharePanel::send_share_panel_command(const std::string& owner, const core::Json& command) {
  // The guard makes the call a no-op in a page that has not defined the hook.
  const std::string script =
      "window.__varniskSharePanel && window.__varniskSharePanel(" + core::dump_compact(command) + ")";
  if (auto started = s_.desktop.evaluate_script(owner, script); !started) {
    core::log_warn(kShare, "panel komutu iletilemedi: " + started.error());
  }
}

void SharePanel::save_position(PanelPosition position) {
  // Captures the path and position by value, because a spawned write may run after this object is
  // gone.
  auto write = [file = position_file_, position] {
    if (auto written = core::write_file_atomic(file, encode_panel_position(position), false); !written) {
      core::log_warn(kShare, "panel konumu kaydedilemedi: " + written.error());
    }
  };
  if (s_.runtime) {
    s_.runtime->spawn(std::move(write));
  } else {
    write();
  }
}

}  // namespace varnisk::meetings
