/*
 * Builds the splash page's address for a failed load and the shortened address for the log.
 */
#include "shell/load_errors.h"

#include "core/url.h"
#include "shell/navigation_rules.h"

namespace varnisk::shell {

// Network and a value outside the list both end as "network", so the page gets a code in each
// case.
std::string_view load_failure_code(platform::LoadFailure reason) {
  using platform::LoadFailure;
  switch (reason) {
    case LoadFailure::Tls:
      return "tls";
    case LoadFailure::Certificate:
      return "certificate";
    case LoadFailure::Refused:
      return "refused";
    case LoadFailure::Reset:
      return "reset";
    case LoadFailure::TimedOut:
      return "timeout";
    case LoadFailure::NameNotFound:
      return "dns";
    case LoadFailure::Network:
      break;
  }
  return "network";
}

std::string load_error_page(platform::LoadFailure reason, const std::optional<std::string>& retry_url) {
  std::string page = "splash.html?error=" + std::string(load_failure_code(reason));
  // Encoding keeps an "&" or "=" in the address from being read as a further parameter of the
  // splash page.
  if (retry_url) page += "&retry=" + core::form_encode(*retry_url);
  return page;
}

std::string address_for_log(std::string_view url) {
  const auto origin = core::origin_of(url);
  // An address without a readable origin is logged as "?" alone, so none of its text reaches the
  // log.
  if (!origin) return "?";
  return core::origin_text(*origin) + url_path(url).value_or("");
}

}  // namespace varnisk::shell
