/*
 * Connects the page commands for incoming calls, remote control and the share panel to the objects
 * that carry them out. Bodies that take arguments read them one by one and stop at the first
 * failure, so nothing is carried out on a partly read call. Where the calling window matters, its
 * label comes from the invocation and not from an argument the page fills in. The two bodies whose
 * result arrives through a callback are registered as deferred and move their reply into it. The
 * bodies capture the meeting and answer objects by reference, so those must outlive every call.
 */
#include "commands/meeting_commands.h"

namespace varnisk::commands {
namespace {

using core::Json;

constexpr const char* kInfo = "info";

// One field of CallInfo: present with the right type, or the reader's complaint.
template <typename T>
Result<T> call_field(const Args& args, const Json& info, const char* key, bool (Json::*is)() const noexcept,
                     const char* expected) {
  // A null field is found and then fails the type test, so it is reported as a wrong type and not
  // as missing. `is` and `T` must belong together, because the conversion at the end relies on
  // that test.
  const auto it = info.find(key);
  if (it == info.end()) return fail(args.invalid(kInfo, std::string("missing field `") + key + "`"));
  if (!((*it).*is)()) return fail(args.invalid(kInfo, type_error(*it, expected)));
  return it->get<T>();
}

Status read_labels(const Args& args, const Json& info, std::map<std::string, std::string>& out) {
  const auto it = info.find("labels");
  if (it == info.end()) return fail(args.invalid(kInfo, "missing field `labels`"));
  if (!it->is_object()) return fail(args.invalid(kInfo, type_error(*it, "a map")));
  // An empty map is accepted. A bad value stops the loop with the earlier labels already in `out`,
  // so the caller must discard `out` on failure.
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) return fail(args.invalid(kInfo, type_error(value, "a string")));
    out[key] = value.get<std::string>();
  }
  return {};
}

// A success carries no value of its own, so the page gets JSON null; a failure passes its text on
// unchanged.
Answer answer_status(const Status& status) {
  if (!status) return fail(status.error());
  return answer_null();
}

}  // namespace

// The fields are checked in a fixed order and the first bad one decides the complaint: with both
// "callId" and "video" missing, the page hears only about `callId`.
Result<shell::CallInfo> read_call_info(const Args& args) {
  auto any = args.any(kInfo);
  if (!any) return fail(any.error());
  const Json& info = *any;
  if (!info.is_object()) return fail(args.invalid(kInfo, type_error(info, "struct CallInfo")));
  shell::CallInfo out;
  auto id = call_field<std::string>(args, info, "callId", &Json::is_string, "a string");
  if (!id) return fail(id.error());
  auto caller = call_field<std::string>(args, info, "caller", &Json::is_string, "a string");
  if (!caller) return fail(caller.error());
  auto video = call_field<bool>(args, info, "video", &Json::is_boolean, "a boolean");
  if (!video) return fail(video.error());
  auto waiting = call_field<bool>(args, info, "waiting", &Json::is_boolean, "a boolean");
  if (!waiting) return fail(waiting.error());
  // Labels go straight into `out`; if one is bad, the half-filled record is dropped by this
  // return.
  if (auto labels = read_labels(args, info, out.labels); !labels) return fail(labels.error());
  // A missing or null "lang" leaves the field as `CallInfo` sets it up.
  if (const auto lang = info.find("lang"); lang != info.end() && !lang->is_null()) {
    if (!lang->is_string()) return fail(args.invalid(kInfo, type_error(*lang, "a string")));
    out.lang = lang->get<std::string>();
  }
  // Unlike "lang", a null "ring" is rejected as a wrong type; only leaving the key out keeps the
  // default.
  if (const auto ring = info.find("ring"); ring != info.end()) {
    if (!ring->is_boolean()) return fail(args.invalid(kInfo, type_error(*ring, "a boolean")));
    out.ring = ring->get<bool>();
  }
  out.call_id = std::move(*id);
  out.caller = std::move(*caller);
  out.video = *video;
  out.waiting = *waiting;
  return out;
}

namespace {

void register_call_commands(Dispatcher& d, meetings::Meetings& m, notify::CallAnswers& answers) {
  d.register_command("show_call_window", [&m](const CommandCall& call) -> Answer {
    auto info = read_call_info(call.args);
    if (!info) return fail(info.error());
    return answer_status(m.open_call_window(*info));
  });
  d.register_command("close_call_window", [&m](const CommandCall& call) -> Answer {
    auto id = call.args.text("callId");
    if (!id) return fail(id.error());
    m.close_incoming_call_window(*id);
    return answer_null();
  });
  d.register_command("call_action", [&answers](const CommandCall& call) -> Answer {
    auto id = call.args.text("callId");
    if (!id) return fail(id.error());
    auto action = call.args.text("action");
    if (!action) return fail(action.error());
    // The action text is passed on as it came; an action that `run_call_action` refuses comes back
    // as the rejection.
    return answer_status(answers.run_call_action(*id, *action));
  });
}

void register_control_commands(Dispatcher& d, meetings::Meetings& m) {
  d.register_deferred_command("control_begin", [&m](const CommandCall& call, Reply reply) {
    meetings::BeginRequest request;
    // Each pair joins a key to the address of the field it fills, so writing through `out` sets
    // `request` itself. The keys are read in this order: a call with only "controller" is refused
    // for the missing "name".
    for (auto [key, out] : {std::pair{"controller", &request.controller}, std::pair{"name", &request.name},
                            std::pair{"kind", &request.kind}}) {
      auto value = call.args.text(key);
      if (!value) return reply(fail(value.error()));
      *out = std::move(*value);
    }
    // Reading the sizes as `u32` refuses negative, fractional and oversized values before the
    // request is passed on.
    auto width = call.args.u32("width");
    if (!width) return reply(fail(width.error()));
    auto height = call.args.u32("height");
    if (!height) return reply(fail(height.error()));
    request.width = *width;
    request.height = *height;
    // Nothing is answered here on success: the reply moves into the callback, and this body
    // returns without waiting for consent. The early returns above use `reply` before it is moved,
    // so each path answers through a reply that is still whole.
    m.control().control_begin(std::move(request), call.invocation.window_label,
                              [reply = std::move(reply)](Result<bool> consent) {
                                // A refusal of consent is an ordinary answer of `false`; only an
                                // error becomes a rejection.
                                if (!consent) return reply(fail(consent.error()));
                                reply(AnswerJson(*consent));
                              });
  });
  d.register_command("remote_input", [&m](const CommandCall& call) -> Answer {
    auto controller = call.args.text("controller");
    if (!controller) return fail(controller.error());
    // "ev" is read by the command itself: a null event is a malformed one.
    const auto* payload = std::get_if<Json>(&call.invocation.payload);
    // `any` would reject a null value, so {"ev": null} is spotted first and handed on as JSON
    // null, while a missing "ev" still fails in `any`. The checks before `at` matter, since `at`
    // throws for a key that is not there.
    const bool null_event = payload && payload->is_object() && payload->contains("ev") && payload->at("ev").is_null();
    auto ev = null_event ? Result<Json>(Json(nullptr)) : call.args.any("ev");
    if (!ev) return fail(ev.error());
    return answer_status(m.control().remote_input(*controller, *ev));
  });
  d.register_command("control_status", [&m](const CommandCall&) -> Answer {
    return m.control().control_status();
  });
  d.register_command("control_end", [&m](const CommandCall&) -> Answer {
    m.control().control_end();
    return answer_null();
  });
  d.register_command("control_stop", [&m](const CommandCall& call) -> Answer {
    // The window's label goes along here, while `control_end` is called without one.
    m.control().control_stop(call.invocation.window_label);
    return answer_null();
  });
  // Nothing to open here: the desktop asks no permission for remote input.
  d.register_command("control_open_settings", [](const CommandCall&) -> Answer { return answer_null(); });
}

void register_share_panel_commands(Dispatcher& d, meetings::Meetings& m) {
  d.register_deferred_command("share_panel_open", [&m](const CommandCall& call, Reply reply) {
    auto payload = call.args.any("payload");
    if (!payload) return reply(fail(payload.error()));
    // `any` returned a copy, so the payload can be moved into the panel. The answer is sent when
    // the panel calls back with the outcome of opening.
    m.panel().open(std::move(*payload), call.invocation.window_label,
                   [reply = std::move(reply)](Status opened) { reply(answer_status(opened)); });
  });
  d.register_command("share_panel_update", [&m](const CommandCall& call) -> Answer {
    auto payload = call.args.any("payload");
    if (!payload) return fail(payload.error());
    return answer_status(m.panel().update(*payload, call.invocation.window_label));
  });
  d.register_command("share_panel_close", [&m](const CommandCall& call) -> Answer {
    m.panel().close_from(call.invocation.window_label);
    return answer_null();
  });
  d.register_command("share_panel_state", [&m](const CommandCall& call) -> Answer {
    // Answers use an ordered JSON type, so the state is written to text and parsed back into that
    // type, which keeps the keys in the order they were written.
    return AnswerJson::parse(m.panel().state_for(call.invocation.window_label).dump());
  });
  d.register_command("share_panel_action", [&m](const CommandCall& call) -> Answer {
    auto action = call.args.text("action");
    if (!action) return fail(action.error());
    // A missing or null "emoji" reaches `action` as none, but a value such as 5 is rejected.
    auto emoji = call.args.optional_text("emoji");
    if (!emoji) return fail(emoji.error());
    return answer_status(m.panel().action(call.invocation.window_label, *action, *emoji));
  });
  // The sizes are read as floating point, so 320 and 320.5 are both accepted, unlike the whole
  // numbers `control_begin` asks for.
  d.register_command("share_panel_resize", [&m](const CommandCall& call) -> Answer {
    auto width = call.args.number("width");
    if (!width) return fail(width.error());
    auto height = call.args.number("height");
    if (!height) return fail(height.error());
    return answer_status(m.panel().resize(call.invocation.window_label, *width, *height));
  });
  // This name is not in the command table, so `register_command` would return false for it. The
  // plugin registration makes it run on the calling thread.
  d.register_plugin_command("plugin:window|start_dragging", [&m](const CommandCall& call) -> Answer {
    return answer_status(m.start_dragging(call.invocation.window_label));
  });
}

}  // namespace

// The three groups register different names, so their order does not matter and none replaces
// another's body.
void register_meeting_commands(Dispatcher& dispatcher, meetings::Meetings& meetings, notify::CallAnswers& answers) {
  register_call_commands(dispatcher, meetings, answers);
  register_control_commands(dispatcher, meetings);
  register_share_panel_commands(dispatcher, meetings);
}

}  // namespace varnisk::commands
