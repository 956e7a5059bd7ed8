#include "meetings/remote_control.h"

#include "core/log.h"
#include "core/url.h"
#include "meetings/meeting_windows.h"
#include "meetings/text_limits.h"
#include "state/texts.h"

namespace varnisk::meetings {
namespace {

constexpr std::string_view kRemoteControlLog = "varnisk::control";

// The consent answer, given once: a dialog that goes away without one counts as declined.
class OneAnswer {
 public:
  explicit OneAnswer(std::function<void(Result<bool>)> answer) : answer_(std::move(answer)) {}
  ~OneAnswer() { give(false); }
  OneAnswer(const OneAnswer&) = delete;
  OneAnswer& operator=(const OneAnswer&) = delete;
  void give(Result<bool> value) {
    if (auto answer = std::exchange(answer_, nullptr)) answer(std::move(value));
  }

 private:
  std::function<void(Result<bool>)> answer_;
};

bool is_idle(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point last_input) {
  return now >= last_input && now - last_input >= kIdleLimit;
}

}  // namespace

// What an open consent dialog holds: the running session's input and the stop shortcut it
// names. Let go when the dialog has been answered, or has gone without an answer.
struct RemoteControl::ConsentOpen {
  ConsentOpen(RemoteControl& control, std::weak_ptr<bool> alive) : control(control), alive(std::move(alive)) {}
  ~ConsentOpen() {
    if (alive.lock()) control.consent_closed();
  }
  ConsentOpen(const ConsentOpen&) = delete;
  ConsentOpen& operator=(const ConsentOpen&) = delete;

  RemoteControl& control;
  const std::weak_ptr<bool> alive;
};

nlohmann::ordered_json control_status_json(bool supported, const std::optional<std::string>& reason, bool active) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["supported"] = supported;
  out["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
  out["permission"] = true;
  out["hotkey"] = std::string(kStopShortcut);
  out["os"] = "linux";
  out["active"] = active;
  return out;
}

RemoteControl::RemoteControl(ControlServices services, std::uint8_t lang, platform::InputInjection injection)
    : s_(services),
      control_(lang, injection),
      injection_supported_(injection.supported),
      injection_reason_(injection.reason),
      alive_(std::make_shared<bool>(true)) {}

std::string RemoteControl::text(std::string_view key) const {
  return std::string(state::localized_text(control_.lang, key));
}

void RemoteControl::on_main(std::function<void()> task) {
  s_.loop.post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void RemoteControl::control_begin(BeginRequest request, std::string owner, std::function<void(Result<bool>)> answer) {
  request.controller = truncate_chars(request.controller, kControllerLimit);
  request.name = truncate_chars(request.name, kNameLimit);
  if (request.controller.empty() || (request.kind != "request" && request.kind != "give")) {
    answer(fail("invalid"));
    return;
  }
  on_main([this, request = std::move(request), owner = std::move(owner), answer = std::move(answer)]() mutable {
    begin_on_main(std::move(request), std::move(owner), std::move(answer));
  });
}

void RemoteControl::begin_on_main(BeginRequest request, std::string owner, std::function<void(Result<bool>)> answer) {
  std::optional<DesktopPoint> centre;
  if (auto frame = s_.placement.outer_frame(owner)) centre = window_centre(*frame);
  const auto display = choose_display(request.width, request.height, s_.placement.displays(), centre);
  if (!display) {
    answer(fail("display"));
    return;
  }
  // One consent dialog at a time: a second one stacked on it could take the click meant for the first.
  if (!consent_shown_.expired()) {
    answer(fail("busy"));
    return;
  }
  // The dialog tells the user how to take control back: the shortcut is ours before it says so.
  if (!take_stop_shortcut()) {
    answer(fail("hotkey"));
    return;
  }
  (void)s_.desktop.unminimize(owner);
  (void)s_.desktop.show(owner);
  (void)s_.desktop.focus(owner);
  if (request.name.empty()) request.name = "?";

  std::string message = text(request.kind == "give" ? "control_give" : "control_request");
  state::replace_all(message, "{name}", request.name);
  state::replace_all(message, "{hotkey}", kStopShortcutLabel);
  platform::MessageBox box;
  box.title = text("control_title");
  box.message = std::move(message);
  box.ok_label = text("control_allow");
  box.cancel_label = text("control_deny");
  box.parent_label = owner;
  box.warning = true;
  box.answer_delay = platform::kConsentAnswerDelay;
  auto once = std::make_shared<OneAnswer>(std::move(answer));
  auto shown = std::make_shared<ConsentOpen>(*this, alive_);
  consent_shown_ = shown;
  hold_input();
  s_.dialogs.message(box, [this, alive = std::weak_ptr<bool>(alive_), once, shown = std::move(shown), request, owner,
                           display = *display](bool allowed) mutable {
    if (allowed && alive.lock()) {
      start_session(request, owner, display);
      once->give(true);
    }
    shown.reset();  // answered: the next request may ask again; `once` answers false when it goes
  });
}

// Whoever drives the pointer and keys now must not answer the dialog: what the session holds is
// let go, and its input is dropped until the dialog goes.
void RemoteControl::hold_input() {
  const auto held = control_.session.with([](std::optional<ControlSession>& slot) -> std::optional<std::uint64_t> {
    if (!slot) return std::nullopt;
    slot->input_held = true;
    return slot->input;
  });
  if (held) control_.sender.send_reset(*held);
}

void RemoteControl::consent_closed() {
  control_.session.with([this](std::optional<ControlSession>& slot) {
    if (!slot || !slot->input_held) return;
    slot->input_held = false;
    slot->input = control_.next_input.fetch_add(1);  // the held mark was reset for good
  });
  if (!control_session_snapshot()) release_stop_shortcut();
}

void RemoteControl::start_session(const BeginRequest& request, const std::string& owner,
                                  const ControlDisplay& display) {
  const auto now = s_.clock.steady_now();
  const std::uint64_t id = control_.next_id.fetch_add(1);
  const std::uint64_t input = control_.next_input.fetch_add(1);
  auto replaced = control_.session.exchange(
      ControlSession{request.controller, request.name, owner, now, now, display, id, input, false});
  // The replaced session's owner is not told; its held keys and buttons are released.
  if (replaced) control_.sender.send_reset(replaced->input);
  open_banner(display, request.name);
  core::log_info(kRemoteControlLog, "uzaktan denetim başladı (" + request.kind + ")");
  schedule_watchdog(id);
}

void RemoteControl::open_banner(const ControlDisplay& display, const std::string& name) {
  const std::string label(kBannerLabel);
  if (s_.desktop.has_window(label)) (void)s_.desktop.destroy(label);
  std::string warning = text("control_banner");
  state::replace_all(warning, "{name}", name);
  const std::string query = "lang=" + std::string(language_code(control_.lang)) +
                            "&text=" + core::form_encode(warning) + "&stop=" + core::form_encode(text("control_stop")) +
                            "&hotkey=" + core::form_encode(kStopShortcutLabel);
  platform::WindowOptions options;
  options.label = label;
  options.url = core::local_page_url("/control.html?" + query);
  options.title = text("control_title");
  options.width = kBannerWidth;
  options.height = kBannerHeight;
  options.style = fixed_on_top_style();
  options.style.decorated = false;
  options.style.focus_on_show = false;
  options.style.skip_taskbar = true;
  options.style.all_workspaces = true;
  if (auto built = s_.desktop.create_window(options, local_page_handlers()); !built) {
    core::log_warn(kRemoteControlLog, "uyarı şeridi açılamadı: " + built.error());
    return;
  }
  const DesktopPoint at = banner_position(display);
  (void)s_.placement.move_window(label, static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y));
}

// Kept from the consent dialog to the session's end; a replaced session leaves it registered.
Status RemoteControl::take_stop_shortcut() {
  if (shortcut_registered_) return {};
  // Matched whatever other modifiers are held: the controller may leave Super or AltGr down.
  const auto match = platform::ShortcutMatch::AnyOtherModifiers;
  if (auto registered = s_.shortcuts.register_shortcut(std::string(kStopShortcut), match); !registered) {
    core::log_warn(kRemoteControlLog, "uzaktan denetim başlatılmadı: durdurma kısayolu kaydedilemedi: " +
                                          registered.error());
    return registered;
  }
  shortcut_registered_ = true;
  return {};
}

void RemoteControl::release_stop_shortcut() {
  if (!shortcut_registered_) return;
  s_.shortcuts.unregister_shortcut(std::string(kStopShortcut));
  shortcut_registered_ = false;
}

std::optional<ControlSession> RemoteControl::take_control_session() {
  auto taken = control_.session.exchange(std::nullopt);
  // Sent after the lock is released: the input thread never waits on it.
  if (taken) control_.sender.send_reset(taken->input);
  return taken;
}

void RemoteControl::close_control_ui() {
  const std::string label(kBannerLabel);
  // Destroyed, not closed: a close would come back as the user's "banner" stop.
  if (s_.desktop.has_window(label)) (void)s_.desktop.destroy(label);
  // An open consent dialog names the shortcut: it stays until the dialog goes.
  if (consent_shown_.expired()) release_stop_shortcut();
}

void RemoteControl::emit_control_stop(const std::string& owner, std::string_view reason) {
  s_.desktop.emit(std::string(kControlStopEvent), core::Json(std::string(reason)).dump(), owner);
}

void RemoteControl::stop_remote_control(std::string_view reason) {
  auto taken = take_control_session();
  close_control_ui();
  if (!taken) return;
  core::log_info(kRemoteControlLog, "uzaktan denetim durduruldu: " + std::string(reason));
  emit_control_stop(taken->owner, reason);
}

void RemoteControl::control_end() {
  if (auto taken = take_control_session()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s_.clock.steady_now() - taken->started);
    core::log_info(kRemoteControlLog, "uzaktan denetim bitti (" + std::to_string(seconds.count()) + " sn)");
  }
  close_control_ui();
}

void RemoteControl::control_stop(const std::string& caller_label) {
  if (caller_label == kBannerLabel) stop_remote_control("banner");
}

nlohmann::ordered_json RemoteControl::control_status() const {
  const bool active = control_.session.with([](const auto& slot) { return slot.has_value(); });
  return control_status_json(injection_supported_, injection_reason_, active);
}

std::optional<ControlSession> RemoteControl::control_session_snapshot() const { return control_.session.copy(); }

void RemoteControl::schedule_watchdog(std::uint64_t id) {
  s_.loop.post_after(kWatchdogPeriod, [this, alive = std::weak_ptr<bool>(alive_), id] {
    if (alive.lock()) watchdog_tick(id);
  });
}

void RemoteControl::watchdog_tick(std::uint64_t id) {
  const auto snapshot = control_session_snapshot();
  if (!snapshot || snapshot->id != id) return;  // ended or replaced: this watchdog ends
  const auto now = s_.clock.steady_now();
  const auto taken = control_.session.with([&](auto& slot) -> std::optional<ControlSession> {
    if (!slot || slot->id != id || !is_idle(now, slot->last_input)) return std::nullopt;
    return std::exchange(slot, std::nullopt);
  });
  if (!taken) {
    schedule_watchdog(id);
    return;
  }
  control_.sender.send_reset(taken->input);
  end_idle_session(*taken);
}

void RemoteControl::end_idle_session(const ControlSession& session) {
  // A newer session owns the banner and the shortcut by now; they stay.
  const auto running = control_session_snapshot();
  if (!running || running->id < session.id) close_control_ui();
  emit_control_stop(session.owner, "idle");
  core::log_info(kRemoteControlLog, "uzaktan denetim hareketsizlikten bitti");
}

void RemoteControl::note_text_shed(bool shed) {
  // Once for each run of shed texts: a page that keeps sending would otherwise fill the log.
  if (shed && !text_shedding_.exchange(true)) {
    core::log_warn(kRemoteControlLog, "yazılmayı bekleyen metin sınırında (" + std::to_string(kQueuedTextLimit) +
                                          " karakter) metin bırakıldı");
  } else if (!shed) {
    text_shedding_.store(false);
  }
}

Status RemoteControl::remote_input(const std::string& controller, const core::Json& value) {
  auto ev = deserialize_ev(value);
  if (!ev) return fail("invalid");
  enum class Outcome { Inactive, Controller, Expired, Invalid, Held, Accepted };
  Outcome outcome = Outcome::Inactive;
  std::optional<ControlSession> expired;
  ControlDisplay display;
  std::uint64_t input = 0;
  control_.session.with([&](std::optional<ControlSession>& slot) {
    const auto now = s_.clock.steady_now();
    if (!slot) {
      outcome = Outcome::Inactive;
    } else if (controller != slot->controller) {
      outcome = Outcome::Controller;
    } else if (is_idle(now, slot->last_input)) {
      outcome = Outcome::Expired;
      expired = std::exchange(slot, std::nullopt);
    } else if (!within_limits(*ev)) {
      outcome = Outcome::Invalid;
    } else {
      outcome = slot->input_held ? Outcome::Held : Outcome::Accepted;
      slot->last_input = now;
      display = slot->display;
      input = slot->input;
    }
  });
  switch (outcome) {
    case Outcome::Inactive: return fail("inactive");
    case Outcome::Controller: return fail("controller");
    case Outcome::Invalid: return fail("invalid");
    case Outcome::Expired:
      control_.sender.send_reset(expired->input);
      // An idle end like the watchdog's: the banner and the shortcut go and the owner is told.
      on_main([this, session = *expired] { end_idle_session(session); });
      return fail("expired");
    case Outcome::Held: return {};  // dropped as a shed burst is: queued, it would land after the answer
    case Outcome::Accepted: {
      const bool text = std::holds_alternative<Text>(*ev);
      auto queued = control_.sender.send_input(InputCommand{input, std::move(*ev), display});
      // The answer is null whether or not the input was queued: a burst beyond what may wait is shed.
      if (text) note_text_shed(!queued && queued.error() == InputRefusal::TooMuchText);
      return {};
    }
  }
  return fail("inactive");
}

}  // namespace varnisk::meetings
