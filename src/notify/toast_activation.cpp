#include "notify/toast_activation.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "notify/notification_pipeline.h"
#include "state/texts.h"
#include "state/ui_language.h"

namespace varnisk::notify {
namespace {

std::string normalised_action(const Notification& notice, const std::string& id) {
  for (const auto& a : notice.actions) {
    if (a.id == id || a.label == id) return a.id;
  }
  return id;
}

void run_action(const ActionDeps& deps, ActivationShell& shell, const std::string& key, const Notification& notice,
                const NotificationContext& context, const std::string& pressed) {
  const std::string id = normalised_action(notice, pressed);
  const auto extra = [&](const std::string& k) -> std::optional<std::string> {
    const auto it = context.extra.find(k);
    return it == context.extra.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (id == "open" || id == "join") {
    open_notification_link(deps.state, shell, extra(id).value_or(context.link));
  } else if (id == "read") {
    if (const auto notifier = toast_backend(deps.notices)) notifier->backend().remove(key);
    if (auto client = client_for_notice(deps, context)) {
      deps.runtime.spawn_blocking([deps, chat = context.chat, activity = context.activity_id, client = *client] {
        mark_conversation_read(deps, chat, activity, client);
      });
    }
  } else if (id == "reply") {
    const std::uint8_t lang = deps.state.ui_language;
    if (auto opened = shell.open_quick_reply_window(quick_reply_query(notice, lang),
                                                    std::string(state::localized_text(lang, "act_reply")));
        !opened) {
      core::log_warn("varnisk::notify", "hızlı yanıt penceresi: " + opened.error());
    }
  } else if (id == "snooze") {
    snooze_notification_task(deps, notice, context);
  } else if (id == "answer" || id == "answer-video" || id == "decline") {
    // Like reply and read: a call notice of another account is never answered through this one.
    const bool own_notice = !context.extra.contains(kAccountExtra) || client_for_notice(deps, context);
    if (auto call = extra("call"); call && own_notice) (void)shell.run_call_action(*call, id);
  } else {
    open_notification_link(deps.state, shell, context.link);
  }
}

}  // namespace

std::string quick_reply_query(const Notification& notice, std::uint8_t lang) {
  return "key=" + core::form_encode(notice.key) +
         "&title=" + core::form_encode(core::first_code_points(notice.title, 120)) +
         "&body=" + core::form_encode(core::first_code_points(notice.body, 300)) +
         "&lang=" + std::string(state::ui_language_code(lang));
}

void open_notification_link(const state::State& state, ActivationShell& shell, const std::string& link) {
  if (!link.starts_with("https://")) {
    shell.navigate_main_window(link);
    return;
  }
  const auto base = state::server_base_url(state);
  // The fragment is never sent on; the origin test reads the link without it.
  const std::string without_fragment = link.substr(0, link.find('#'));
  auto url = boost::urls::parse_absolute_uri(without_fragment);
  if (base && url && boost::urls::parse_absolute_uri(*base) && core::is_same_origin(*base, without_fragment)) {
    std::string target = std::string(url->encoded_path());
    if (url->has_query()) target += "?" + std::string(url->encoded_query());
    shell.navigate_main_window(target);
    return;
  }
  shell.open_external_url(link);
}

void handle_notification_action(const ActionDeps& deps, ActivationShell& shell, const std::string& key,
                                const ToastActivation& activation) {
  const auto found = find_notification_by_key(deps.notices, key);
  if (!found) {
    shell.show_main_window();
    return;
  }
  const auto& [notice, context] = *found;
  if (std::holds_alternative<ToastClick>(activation)) {
    if (context.extra.contains("call")) {
      shell.show_main_window();
      return;
    }
    open_notification_link(deps.state, shell, context.link);
    if (context.activity_id) {
      if (auto client = client_for_notice(deps, context)) {
        deps.runtime.spawn_blocking([deps, client = *client, id = *context.activity_id] {
          if (auto done = post_activity_read(deps, client, id); !done) {
            core::log_info("varnisk::notify", "okundu işaretlenemedi: " + done.error().text);
          }
        });
      }
    }
  } else if (const auto* reply = std::get_if<ToastReply>(&activation)) {
    deps.runtime.spawn_blocking([deps, context, text = reply->text] { quick_reply_for_notice(deps, context, text); });
  } else {
    run_action(deps, shell, key, notice, context, std::get<ToastActionPressed>(activation).id);
  }
}

}  // namespace varnisk::notify
