#pragma once
// The opener without a display: keeps every URL it was asked to open.
#include <string>
#include <vector>

#include "platform/opener.h"

namespace varnisk::platform::headless {

class HeadlessOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;

  const std::vector<std::string>& opened_urls() const { return opened_urls_; }

 private:
  std::vector<std::string> opened_urls_;
};

}  // namespace varnisk::platform::headless
