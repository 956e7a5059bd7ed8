#include "platform/gtk/gtk_desktop.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/url.h"
#include "platform/glib_owners.h"
#include "platform/gtk/page_bridge.h"

namespace varnisk::platform::gtk {
namespace {

constexpr std::string_view kApp = "varnisk::app";

template <typename T>
using GPtr = glib::Object<T>;
using GChars = glib::Chars;
using GErrorPtr = glib::Error;

std::string content_type_of(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> uri_to_path(const char* uri) {
  if (!uri) return std::nullopt;
  GChars path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace

// One program window: its GTK window, web view and content manager.
struct AppWindow {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;
  GPtr<WebKitUserContentManager> content;
  WindowHandlers handlers;
};

// A download's progress, kept until it finishes.
struct DownloadState {
  GtkDesktop::Impl* impl = nullptr;
  std::string label;
  bool failed = false;
};

struct GtkDesktop::Impl {
  MainLoop& loop;
  PageSource pages;
  GPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<AppWindow>> windows;
  CommandHandler command_handler;
  WindowEventHandler event_handler;
  std::function<void(const std::string&, ShortcutState)> shortcut_handler;
  bool keybinder_ready = false;

  std::vector<std::string> page_scripts;

  Impl(MainLoop& l, PageSource p) : loop(l), pages(std::move(p)) {}

  AppWindow* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  bool fire(const WindowEvent& event) { return event_handler ? event_handler(event) : true; }

  // --- local pages ---
  static void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = core::origin_of(uri ? uri : "");
    std::optional<LocalPage> page;
    if (origin && origin->host == core::kLocalHost && impl->pages) {
      page = impl->pages(webkit_uri_scheme_request_get_path(request));
    }
    if (!page) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto* body = new std::string(std::move(page->body));
    glib::Bytes bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    bytes.reset();
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    const std::string type = page->content_type.empty() ? content_type_of(webkit_uri_scheme_request_get_path(request))
                                                        : page->content_type;
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // --- page commands ---
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    w->impl->handle_call(w, value, reply);
    return TRUE;
  }

  void handle_call(AppWindow* w, JSCValue* value, WebKitScriptMessageReply* reply) {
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
    auto message = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
    if (!message.is_object() || !message["request"].is_string() || !message["origin"].is_string() ||
        !message["top"].is_boolean()) {
      answer(fail("invalid call"));
      return;
    }
    auto request = nlohmann::json::parse(message["request"].get<std::string>(), nullptr, false);
    if (!request.is_object() || !request["cmd"].is_string()) {
      answer(fail("invalid call"));
      return;
    }
    CommandCall call;
    call.label = w->label;
    call.command = request["cmd"].get<std::string>();
    call.args_json = request.contains("args") ? request["args"].dump() : "{}";
    call.origin = message["origin"].get<std::string>();
    call.top_frame = message["top"].get<bool>();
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

  // --- navigation and popups ---
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default (downloads start from there)
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      if (w->handlers.new_window) w->handlers.new_window(url);
      return TRUE;
    }
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    const bool allowed = !w->handlers.navigation || w->handlers.navigation(url, gesture);
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w->handlers.new_window) w->handlers.new_window(uri ? uri : "");
    return nullptr;  // the web view's own popup is always refused
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    if (!w->handlers.page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) w->handlers.page_load(uri ? uri : "", PageLoad::Started);
    if (event == WEBKIT_LOAD_FINISHED) w->handlers.page_load(uri ? uri : "", PageLoad::Finished);
  }

  // --- window events ---
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    const bool allowed = w->impl->fire({WindowEventKind::CloseRequested, w->label});
    return allowed ? FALSE : TRUE;  // TRUE keeps the window
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    const double scale = gtk_widget_get_scale_factor(widget);
    w->impl->fire({WindowEventKind::Moved, w->label, event->x, event->y, scale > 0 ? scale : 1.0});
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<AppWindow*>(data);
    Impl* impl = w->impl;
    const std::string label = w->label;
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    impl->windows.erase(label);  // w is gone from here on
    impl->fire({WindowEventKind::Destroyed, label});
  }

  // --- downloads ---
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    AppWindow* owner = nullptr;
    for (auto& [label, w] : impl->windows) {
      if (w->view == view) owner = w.get();
    }
    if (!owner) {
      webkit_download_cancel(download);  // not from one of our windows
      return;
    }
    auto* state = new DownloadState{impl, owner->label, false};
    g_object_set_data_full(G_OBJECT(download), "varnisk-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer d) {
                       static_cast<DownloadState*>(d)->failed = true;
                     }), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    AppWindow* w = state->impl->find(state->label);
    if (!w || !w->handlers.download_requested) return FALSE;
    const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const auto target = w->handlers.download_requested(source ? source : "", suggested ? suggested : "");
    switch (target.kind) {
      case DownloadTarget::Kind::Proposed:
        return FALSE;
      case DownloadTarget::Kind::Cancel:
        webkit_download_cancel(download);
        return TRUE;
      case DownloadTarget::Kind::Path: {
        // We created the file ourselves (exclusively); WebKit may now write over it.
        GChars uri(g_filename_to_uri(target.path.c_str(), nullptr, nullptr));
        if (!uri) {
          webkit_download_cancel(download);
          return TRUE;
        }
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri.get());
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    AppWindow* w = state->impl->find(state->label);
    if (!w || !w->handlers.download_finished) return;
    const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    w->handlers.download_finished(source ? source : "", uri_to_path(webkit_download_get_destination(download)),
                                  !state->failed);
  }

  // --- shortcuts ---
  static void on_shortcut(const char*, void* data) {
    auto* pair = static_cast<std::pair<Impl*, std::string>*>(data);
    if (pair->first->shortcut_handler) pair->first->shortcut_handler(pair->second, ShortcutState::Pressed);
  }
  std::map<std::string, std::unique_ptr<std::pair<Impl*, std::string>>> shortcut_data;
};

GtkDesktop::GtkDesktop(MainLoop& loop, PageSource pages, const GtkDesktopOptions& options)
    : impl_(std::make_unique<Impl>(loop, std::move(pages))) {
  impl_->page_scripts = options.page_scripts;
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = impl_->context.get();
  if (options.sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(core::kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), Impl::serve_local_page, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(Impl::on_download_started), impl_.get());
}

GtkDesktop::~GtkDesktop() {
  auto windows = std::move(impl_->windows);
  for (auto& [label, w] : windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
    gtk_widget_destroy(w->window);
  }
  if (impl_->context) g_signal_handlers_disconnect_by_data(impl_->context.get(), impl_.get());
  for (auto& [accelerator, data] : impl_->shortcut_data) {
    if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), Impl::on_shortcut);
  }
}

Status GtkDesktop::create_window(const WindowOptions& options, WindowHandlers handlers) {
  if (impl_->windows.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  auto w = std::make_unique<AppWindow>();
  w->impl = impl_.get();
  w->label = options.label;
  w->handlers = std::move(handlers);
  w->content.reset(webkit_user_content_manager_new());

  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), handler.c_str(),
                                                                              world.c_str())) {
    return fail("page bridge could not be registered");
  }
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(w->content.get(), signal.c_str(), G_CALLBACK(Impl::on_script_message), w.get());
  std::vector<std::string> frame_scripts{std::string(transport_script())};
  frame_scripts.insert(frame_scripts.end(), impl_->page_scripts.begin(), impl_->page_scripts.end());
  for (const auto& source : frame_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  }
  const std::string bridge(bridge_script());
  WebKitUserScript* bridge_user_script =
      webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), bridge_user_script);
  webkit_user_script_unref(bridge_user_script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                         "user-content-manager", w->content.get(), nullptr));
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_role(GTK_WINDOW(w->window), options.label.c_str());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  AppWindow* raw = w.get();
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(Impl::on_create), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Impl::on_load_changed), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Impl::on_delete), raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(Impl::on_configure), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(Impl::on_destroy), raw);
  impl_->windows.emplace(options.label, std::move(w));

  webkit_web_view_load_uri(raw->view, options.url.c_str());
  gtk_widget_show_all(raw->window);
  if (!options.visible) gtk_widget_hide(raw->window);
  return {};
}

bool GtkDesktop::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

#define VARNISK_WINDOW_OR_FAIL(w, label)             \
  AppWindow* w = impl_->find(label);                 \
  if (!w) return fail("no window " + (label))

Status GtkDesktop::show(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_widget_show(w->window);
  return {};
}

Status GtkDesktop::hide(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkDesktop::focus(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status GtkDesktop::unminimize(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkDesktop::close(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_close(GTK_WINDOW(w->window));  // goes through delete-event
  return {};
}

Status GtkDesktop::destroy(const std::string& label) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_widget_destroy(w->window);
  return {};
}

Status GtkDesktop::set_title(const std::string& label, const std::string& title) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

Result<bool> GtkDesktop::is_visible(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Result<bool> GtkDesktop::is_focused(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)));
}

Result<std::string> GtkDesktop::current_url(const std::string& label) const {
  VARNISK_WINDOW_OR_FAIL(w, label);
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri) return fail("no page yet");
  return std::string(uri);
}

Status GtkDesktop::navigate(const std::string& label, const std::string& url) {
  VARNISK_WINDOW_OR_FAIL(w, label);
  webkit_web_view_load_uri(w->view, url.c_str());
  return {};
}

Status GtkDesktop::evaluate_script(const std::string& label, const std::string& script,
                                   std::function<void(Result<std::string>)> done) {
  VARNISK_WINDOW_OR_FAIL(w, label);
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

#undef VARNISK_WINDOW_OR_FAIL

void GtkDesktop::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  const std::string script = "window.__varnisk && window.__varnisk.deliver(" + nlohmann::json(event).dump() +
                             ", " + payload_json + ")";
  for (auto& [label, w] : impl_->windows) {
    if (!target.empty() && label != target) continue;
    // Only the program's own pages hear program events.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !core::is_internal_url(uri)) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkDesktop::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkDesktop::set_window_event_handler(WindowEventHandler handler) { impl_->event_handler = std::move(handler); }

std::optional<std::string> GtkDesktop::downloads_dir() const {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::string(dir);
  if (const char* home = g_get_home_dir()) {
    const std::string fallback = std::string(home) + "/Downloads";
    if (g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR)) return fallback;
  }
  return std::nullopt;
}

Status GtkDesktop::open_url(const std::string& url) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  GErrorPtr error(raw_error);
  // GIO knows no handler (a bare session): xdg-open may still find one.
  if (spawn_xdg_open(url)) return {};
  return fail(error ? error->message : "no handler");
}

void GtkDesktop::message(const MessageBox& box, std::function<void(bool)> answer) {
  GtkWindow* parent = nullptr;
  if (box.parent_label) {
    if (AppWindow* w = impl_->find(*box.parent_label)) parent = GTK_WINDOW(w->window);
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", box.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", box.message.c_str());
  if (box.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), box.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label.c_str(), GTK_RESPONSE_OK);
  auto* callback = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        if (*cb) (*cb)(response == GTK_RESPONSE_OK);
        *cb = nullptr;  // answered once
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

namespace {

GtkFileChooserAction chooser_action(FileChooser::Kind kind) {
  switch (kind) {
    case FileChooser::Kind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileChooser::Kind::Folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileChooser::Kind::OpenFiles:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) {
    paths.emplace_back(static_cast<const char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return paths;
}

}  // namespace

void GtkDesktop::choose_files(const FileChooser& request, std::function<void(std::vector<std::string>)> answer) {
  const bool save = request.kind == FileChooser::Kind::SaveFile;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, chooser_action(request.kind), "_Cancel",
                                                  GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == FileChooser::Kind::OpenFiles);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  if (save && !request.file_name.empty()) gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  if (!request.patterns.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();  // owned by the chooser
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const auto& pattern : request.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  using Answer = std::function<void(std::vector<std::string>)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<Answer*>(data);
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(d));
        if (*cb) std::exchange(*cb, nullptr)(std::move(paths));  // answered once
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Answer(std::move(answer)), [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

Status GtkDesktop::register_shortcut(const std::string& accelerator) {
  auto x11 = accelerator_to_x11(accelerator);
  if (!x11) return fail(x11.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::string(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") {
    return fail("global shortcuts need X11");
  }
  if (!impl_->keybinder_ready) {
    // Cooked accelerators never fire for "<Ctrl><Shift>H"; the switch only
    // holds when made after keybinder_init.
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    impl_->keybinder_ready = true;
  }
  auto data = std::make_unique<std::pair<Impl*, std::string>>(impl_.get(), accelerator);
  if (!keybinder_bind(x11->c_str(), Impl::on_shortcut, data.get())) return fail("the keys are taken");
  impl_->shortcut_data[accelerator] = std::move(data);
  return {};
}

void GtkDesktop::unregister_shortcut(const std::string& accelerator) {
  auto it = impl_->shortcut_data.find(accelerator);
  if (it == impl_->shortcut_data.end()) return;
  if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), Impl::on_shortcut);
  impl_->shortcut_data.erase(it);
}

void GtkDesktop::set_handler(std::function<void(const std::string&, ShortcutState)> handler) {
  impl_->shortcut_handler = std::move(handler);
}

}  // namespace varnisk::platform::gtk
