#include "shell/media_permissions.h"

#include <array>

#include "core/url.h"

namespace varnisk::shell {
namespace {

// The question's texts in the UI languages (Turkish, English, German, Arabic).
struct QuestionTexts {
  const char* title;
  const char* devices;  // "{origin}" is replaced
  const char* screen;
  const char* allow;
  const char* deny;
};

constexpr std::array<QuestionTexts, 4> kTexts = {{
    {"Kamera ve mikrofon", "{origin} kameranızı ve mikrofonunuzu kullanmak istiyor.",
     "{origin} ekranınızı paylaşmak istiyor.", "İzin ver", "Reddet"},
    {"Camera and microphone", "{origin} wants to use your camera and microphone.",
     "{origin} wants to share your screen.", "Allow", "Deny"},
    {"Kamera und Mikrofon", "{origin} möchte Ihre Kamera und Ihr Mikrofon verwenden.",
     "{origin} möchte Ihren Bildschirm freigeben.", "Zulassen", "Ablehnen"},
    {"الكاميرا والميكروفون", "يريد {origin} استخدام الكاميرا والميكروفون.", "يريد {origin} مشاركة شاشتك.",
     "السماح", "رفض"},
}};

std::string with_origin(std::string text, const std::string& origin) {
  const std::string token = "{origin}";
  if (const auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), origin);
  return text;
}

}  // namespace

platform::MessageBox MediaPermissions::question(const platform::MediaRequest& request,
                                                const std::string& parent) const {
  const auto& t = kTexts[language_ < kTexts.size() ? language_ : 1];
  platform::MessageBox box;
  box.title = t.title;
  box.message = with_origin(request.display ? t.screen : t.devices, request.origin);
  box.ok_label = t.allow;
  box.cancel_label = std::string(t.deny);
  box.parent_label = parent;
  // Consent to a page's use of the camera or the screen: a click meant for the page, timed for
  // where the allow button appears, must not give it.
  box.answer_delay = platform::kConsentAnswerDelay;
  return box;
}

void MediaPermissions::request(const platform::MediaRequest& request, const std::optional<std::string>& server,
                               const std::string& parent, std::function<void(bool)> answer) {
  if (!server || !core::is_same_origin(*server, request.origin) || !ask_) {
    answer(false);
    return;
  }
  if (request.display) {
    ask_(question(request, parent), std::move(answer));
    return;
  }
  if (devices_ && devices_->server == *server) {
    answer(devices_->allowed);
    return;
  }
  auto& waiting = waiting_[*server];
  waiting.push_back(std::move(answer));
  if (waiting.size() > 1) return;  // one question per server; its answer serves every waiting request
  // The question may go unanswered until its window goes, which can be after this.
  ask_(question(request, parent), [this, alive = std::weak_ptr<bool>(alive_), asked = *server](bool allowed) {
    if (!alive.lock()) return;
    devices_ = Remembered{asked, allowed};
    auto node = waiting_.extract(asked);
    if (node.empty()) return;
    for (auto& waiter : node.mapped()) waiter(allowed);
  });
}

}  // namespace varnisk::shell
