// Page calls: a page's command through the bridge and its reply, and the
// scripts and events the program sends into its pages.
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/url.h"
#include "platform/gtk/gtk_desktop_impl.h"
#include "platform/gtk/page_bridge.h"

namespace varnisk::platform::gtk {
namespace {

template <typename T>
using GPtr = glib::Object<T>;
using GChars = glib::Chars;
using GErrorPtr = glib::Error;

// A member of a JSON object, or null when there is no such member.
const core::Json* member(const core::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The bridge's message, {"request": text, "origin": text, "top": bool, "ancestors": bool}, whose
// request text is the page's own making: {"cmd": text, "args": value}. Both are read with the
// program's bounded reader before anything else looks at them (its size here, its nesting
// there), so no text a page makes can take the program's stack: the arguments are written out
// again for the gate, and writing JSON out recurses once per level.
Result<CommandCall> read_page_call(std::string_view text) {
  if (text.size() > kMaxPageCallBytes) return fail(std::string(kInvalidCall));
  auto message = core::parse_json(text);
  if (!message || !message->is_object()) return fail(std::string(kInvalidCall));
  const core::Json* request_text = member(*message, "request");
  const core::Json* origin = member(*message, "origin");
  const core::Json* top = member(*message, "top");
  const core::Json* ancestors = member(*message, "ancestors");
  if (!request_text || !request_text->is_string() || !origin || !origin->is_string() || !top ||
      !top->is_boolean() || !ancestors || !ancestors->is_boolean()) {
    return fail(std::string(kInvalidCall));
  }
  auto request = core::parse_json(request_text->get_ref<const std::string&>());
  if (!request || !request->is_object()) return fail(std::string(kInvalidCall));
  const core::Json* command = member(*request, "cmd");
  if (!command || !command->is_string()) return fail(std::string(kInvalidCall));
  const core::Json* args = member(*request, "args");
  CommandCall call;
  call.command = command->get<std::string>();
  call.args_json = args ? core::dump_compact(*args) : "{}";
  call.origin = origin->get<std::string>();
  call.top_frame = top->get<bool>();
  call.ancestors_same_origin = call.top_frame || ancestors->get<bool>();
  return call;
}

}  // namespace

gboolean GtkDesktop::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->impl->handle_call(w, value, reply);
  return TRUE;
}

void GtkDesktop::Impl::handle_call(AppWindow* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  GPtr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  webkit_script_message_reply_ref(reply);
  // The reply may come from any thread; it is always given on the main thread.
  // The page API's reply form: {"ok": answer} or {"error": text}.
  auto answer = [this, js = std::shared_ptr<JSCContext>(js.release(), glib::ObjectUnref{}), reply](
                    Result<std::string> result) {
    std::string text;
    if (result) {
      text = "{\"ok\":" + result.value() + "}";
    } else {
      text = nlohmann::json{{"error", result.error()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    loop.post([js, reply, text = std::move(text)] {
      GPtr<JSCValue> v(jsc_value_new_string(js.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply, v.get());
      webkit_script_message_reply_unref(reply);
    });
  };
  GChars text(jsc_value_to_string(value));
  auto read = read_page_call(text ? text.get() : "");
  if (!read) {
    answer(fail(std::string(kInvalidCall)));
    return;
  }
  CommandCall call = std::move(*read);
  call.label = w->label;
  if (call.top_frame) {
    // The view's own address, when it agrees with what the engine told the bridge.
    const char* uri = webkit_web_view_get_uri(w->view);
    auto view_origin = core::origin_of(uri ? uri : "");
    if (view_origin && core::origin_text(*view_origin) == call.origin) call.frame_url = uri;
  }
  if (!command_handler) {
    answer(fail("Command " + call.command + " not allowed by ACL"));
    return;
  }
  command_handler(call, std::move(answer));
}

Status GtkDesktop::Impl::add_page_bridge(AppWindow* w) {
  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), handler.c_str(),
                                                                              world.c_str())) {
    return fail("page bridge could not be registered");
  }
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(w->content.get(), signal.c_str(), G_CALLBACK(Impl::on_script_message), w);
  std::vector<std::string> frame_scripts{std::string(transport_script())};
  frame_scripts.insert(frame_scripts.end(), page_scripts.begin(), page_scripts.end());
  for (const auto& source : frame_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  }
  const std::string bridge(bridge_script());
  WebKitUserScript* bridge_user_script =
      webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), bridge_user_script);
  webkit_user_script_unref(bridge_user_script);
  return {};
}

Status GtkDesktop::evaluate_script(const std::string& label, const std::string& script,
                                   std::function<void(Result<std::string>)> done) {
  AppWindow* w = impl_->find(label);
  if (!w) return fail("no window " + label);
  auto* callback = done ? new std::function<void(Result<std::string>)>(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* raw_error = nullptr;
        GPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (!done) return;
        if (!value) {
          (*done)(fail(error ? error->message : "evaluation failed"));
          return;
        }
        GChars json(jsc_value_to_json(value.get(), 0));
        (*done)(std::string(json ? json.get() : "null"));
      },
      callback);
  return {};
}

void GtkDesktop::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  const std::string script = "window.__varnisk && window.__varnisk.deliver(" + nlohmann::json(event).dump() +
                             ", " + payload_json + ")";
  for (auto& [label, w] : impl_->windows) {
    if (!target.empty() && label != target) continue;
    // Only the program's own pages hear program events, but for the one a remote page is sent by name.
    const char* uri = webkit_web_view_get_uri(w->view);
    const bool local_page = uri && core::is_internal_url(uri);
    if (!local_page && (event != kRemotePageEvent || target.empty())) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkDesktop::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }

}  // namespace varnisk::platform::gtk
