/*
 * Opens, describes and closes the window for one incoming call. The call id is the link between
 * these steps: it yields the window label, so a later close needs only the id, and a second open
 * finds the existing window. What the page shows travels in its query string, with texts cut
 * before they are encoded so that no escape sequence is split.
 */
#include "meetings/call_window.h"

#include <cmath>

#include "core/text.h"
#include "core/url.h"
#include "meetings/meeting_windows.h"
#include "notify/notification.h"
#include "state/state.h"

namespace varnisk::meetings {
namespace {

// Keys go into the query as parameter names without escaping, so anything but ASCII letters and
// digits, such as "&" or "=", would change the query's structure.
bool is_label_key(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ascii_alnum) return false;
  }
  return true;
}

}  // namespace

std::string call_window_label(const std::string& call_id) { return "call-" + call_id; }

std::string call_window_query(const shell::CallInfo& info) {
  std::string query = "id=" + core::form_encode(info.call_id) +
                      "&caller=" + core::form_encode(core::first_code_points(info.caller, kCallerQueryLimit)) +
                      "&video=" + (info.video ? "1" : "0") +
                      "&lang=" + core::form_encode(info.lang.empty() ? "tr" : info.lang);
  if (info.ring) query += "&ring=1";
  std::size_t looked_at = 0;
  for (const auto& [key, value] : info.labels) {
    // Only the first entries count, also those whose key is left out.
    if (looked_at++ == kCallLabelCount) break;
    if (!is_label_key(key)) continue;
    query += "&l_" + key + "=" + core::form_encode(core::first_code_points(value, kCallLabelLimit));
  }
  return query;
}

std::string call_window_title(const shell::CallInfo& info) {
  const auto incoming = info.labels.find("incoming");
  // An "incoming" label that is present but empty is used as it is; only a missing one brings the
  // brand title.
  const std::string head = incoming != info.labels.end() ? incoming->second : std::string(state::kDefaultBrandTitle);
  return head + " \u2014 " + core::first_code_points(info.caller, kCallerTitleLimit);
}

std::optional<platform::LogicalPoint> call_window_position(const std::vector<platform::DisplayInfo>& displays) {
  for (const auto& d : displays) {
    if (!d.primary) continue;
    // Physical sizes are divided by the scale, and a scale of zero or less counts as 1. A
    // 1920x1080 display at 1.5 is 1280x720 logical, so the window goes to 1280 - 380 = 900 and 720
    // - 210 = 510.
    const double scale = d.scale > 0 ? d.scale : 1.0;
    return platform::LogicalPoint{static_cast<int>(std::lround(d.width / scale)) - (kCallWindowWidth + 20),
                                  static_cast<int>(std::lround(d.height / scale)) - (kCallWindowHeight + 60)};
  }
  return std::nullopt;
}

Status open_call_window(platform::Desktop& desktop, const platform::WindowPlacement& placement,
                        const shell::CallInfo& info) {
  // Checked before the id becomes part of a window label and a page address.
  if (!notify::is_valid_call_id(info.call_id)) return fail("invalid call");
  const std::string label = call_window_label(info.call_id);
  if (desktop.has_window(label)) {
    (void)desktop.show(label);
    (void)desktop.focus(label);
    // Success even if showing or focusing failed, as both results are ignored.
    return {};
  }
  platform::WindowOptions options;
  options.label = label;
  options.url = core::local_page_url("/call.html?" + call_window_query(info));
  options.title = call_window_title(info);
  options.width = kCallWindowWidth;
  options.height = kCallWindowHeight;
  options.style = fixed_on_top_style();
  options.style.audio_without_gesture = true;  // the ring starts without a click
  options.style.position = call_window_position(placement.displays());
  // A window that can't be created is reported to the caller; a failed focus afterwards isn't.
  if (auto built = desktop.create_window(options, local_page_handlers()); !built) return fail(built.error());
  (void)desktop.focus(label);
  return {};
}

void close_incoming_call_window(platform::Desktop& desktop, const std::string& call_id) {
  if (!notify::is_valid_call_id(call_id)) return;
  const std::string label = call_window_label(call_id);
  // No window for the id is a normal case, for instance when the call never opened one here.
  if (desktop.has_window(label)) (void)desktop.close(label);
}

}  // namespace varnisk::meetings
