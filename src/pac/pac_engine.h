#pragma once
// The PAC engine: one QuickJS runtime on the thread "varnisk-pac" that loads
// the organisation's script, reloads it every 30 minutes and answers the
// resolver's queries under a time limit, so a broken script means DIRECT and
// never a hang.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "pac/pac_channel.h"
#include "pac/pac_host.h"

namespace varnisk::pac {

// Returns the script text or an error text; called on the PAC thread at every load.
using PacLoader = std::function<Result<std::string>()>;

struct PacEngineOptions {
  const core::Clock* clock = &core::system_clock();
  std::shared_ptr<const PacNetwork> network = system_pac_network();
};

inline constexpr std::size_t kPacMemoryLimit = 32 * 1024 * 1024;
inline constexpr std::size_t kPacStackLimit = 1024 * 1024;
inline constexpr std::chrono::seconds kPacBuildLimit{5};
inline constexpr std::chrono::seconds kPacCallLimit{2};
inline constexpr std::chrono::seconds kPacReloadInterval{1800};
inline constexpr std::chrono::seconds kPacRetryInterval{60};

// The first usable entry of a FindProxyForURL answer as a proxy URL; none for DIRECT or nothing usable.
PacAnswer parse_pac_answer(std::string_view text);

class PacEngine;

// The loaded script with the loop state around it; confined to one thread.
class PacEngineHost {
 public:
  PacEngineHost(PacLoader loader, PacEngineOptions options = {});
  ~PacEngineHost();
  PacEngineHost(const PacEngineHost&) = delete;
  PacEngineHost& operator=(const PacEngineHost&) = delete;

  bool load_due() const;
  // Loads and builds; a failure is logged and keeps the engine that was loaded.
  void load();
  bool loaded() const { return engine_ != nullptr; }
  // The error text of the last failed load, empty after a success.
  const std::string& last_load_error() const { return last_load_error_; }
  std::chrono::steady_clock::time_point next_load() const { return next_load_; }
  // How long the loop may wait for a query before the next load is due (at least 10 ms).
  std::chrono::steady_clock::duration wait_time() const;
  PacAnswer answer(const std::string& url, const std::string& host);
  // The result of the last call, or the error that made it absent (for the developer tool).
  Result<std::string> evaluate(const std::string& url, const std::string& host);

 private:
  PacLoader loader_;
  PacEngineOptions options_;
  std::unique_ptr<PacEngine> engine_;
  std::chrono::steady_clock::time_point next_load_;
  std::string last_load_error_;
};

// Builds an engine directly from script text (for tests and the developer tool).
Result<std::unique_ptr<PacEngineHost>> load_pac_engine_from_text(std::string script, PacEngineOptions options = {});

// The body of the thread "varnisk-pac": returns when every resolver holding the sending end has gone.
void run_pac_engine(PacQueryReceiver receiver, PacLoader loader, PacEngineOptions options = {});

}  // namespace varnisk::pac
