/*
 * Records each URL in call order and reports success without opening anything.
 */
#include "platform/headless/headless_opener.h"

namespace varnisk::platform::headless {

Status HeadlessOpener::open_url(const std::string& url) {
  opened_urls_.push_back(url);
  return {};
}

}  // namespace varnisk::platform::headless
