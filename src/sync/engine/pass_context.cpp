/*
 * Gives the steps of a pass their clock readings, stop check and failure reporting; `record_error`
 * both keeps an entry in the outcome and logs through `warn_failed_path`.
 */
#include "sync/engine/pass_context.h"

#include "core/log.h"

namespace varnisk::sync {

std::uint64_t PassContext::now_ns() const {
  const auto since = services.clock.now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Cast to unsigned, a negative count would turn into a time far in the future.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::int64_t PassContext::now_seconds() const {
  const auto since = services.clock.now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : s;
}

Result<void, SyncError> PassContext::check_stop() const {
  if (stopped()) return fail(SyncError::stopped());
  return {};
}

void PassContext::record_error(std::string_view path, std::string_view text) {
  std::string entry(path);
  entry.append(": ");
  entry.append(text);
  warn_failed_path(path, "eşitlenemedi: " + entry);
  // Added even when the warning was suppressed: two failures of one path give two entries but one
  // log line.
  outcome.errors.push_back(std::move(entry));
}

void PassContext::warn_failed_path(std::string_view path, std::string_view message) {
  if (!failures_logged.emplace(path).second) return;
  core::log_warn("varnisk::sync", message);
}

}  // namespace varnisk::sync
