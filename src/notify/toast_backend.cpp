#include "notify/toast_backend.h"

#include "core/short_hash.h"
#include "core/text.h"

namespace varnisk::notify {

std::string toast_tag(std::string_view key) {
  if (core::count_code_points(key) <= 64) return std::string(key);
  return "h:" + core::sha256_hex_prefix(key, 16);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;
        out += c;
    }
  }
  return out;
}

std::string toast_action_arguments(std::string_view id) {
  std::string out = "action=";
  for (char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  }
  return out;
}

ToastActivation parse_toast_activation(std::string_view arguments, const std::optional<std::string>& reply) {
  if (arguments.starts_with("action=")) arguments.remove_prefix(7);
  arguments = core::trim_ascii_white_space(arguments);
  if (arguments.empty() || arguments == "click") return ToastClick{};
  if (arguments == "reply") {
    if (reply) {
      const std::string_view text = core::trim_ascii_white_space(*reply);
      if (!text.empty()) return ToastReply{std::string(text)};
    }
    return ToastActionPressed{"reply"};
  }
  return ToastActionPressed{std::string(arguments)};
}

}  // namespace varnisk::notify
