#pragma once
// The headless twin of the desktop's proxy settings: answers what it was given
// (none: the settings cannot be read) and counts the reads.
#include <atomic>
#include <optional>

#include "platform/proxy_settings.h"

namespace varnisk::platform {

class FixedDesktopProxySource final : public DesktopProxySource {
 public:
  explicit FixedDesktopProxySource(std::optional<DesktopProxySettings> settings = std::nullopt)
      : settings_(std::move(settings)) {}
  std::optional<DesktopProxySettings> read() const override {
    reads_.fetch_add(1);
    return settings_;
  }
  int reads() const { return reads_.load(); }

 private:
  std::optional<DesktopProxySettings> settings_;
  mutable std::atomic<int> reads_{0};
};

}  // namespace varnisk::platform
