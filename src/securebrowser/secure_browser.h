#pragma once
// The secure browser: locked-down windows for organisation sites, their site
// policy and the relay to the secure gateway. `SecureBrowserService` owns the
// shared record `SecureBrowser` (made on first use) and carries out the three
// page commands, the teardown and the windows' handlers.
//
// Threads: `secure_browser_open` runs on a runtime thread and hands the window
// build to the main thread; everything else runs on the main thread. Locks:
// `relay` before a relay's credentials lock; `windows` and `decisions` alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/async_runtime.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/result.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "securebrowser/gateway_auth.h"
#include "securebrowser/idle_lock.h"
#include "securebrowser/open_args.h"
#include "securebrowser/relay.h"
#include "securebrowser/secure_browser_windows.h"
#include "securebrowser/site_policy.h"
#include "state/state.h"

namespace varnisk::securebrowser {

inline constexpr std::string_view kWindowPrefix = "secure-browser-";
inline constexpr std::size_t kMaxUrlBytes = 4096;
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 480;
inline constexpr int kWindowMinHeight = 360;
inline constexpr std::string_view kPlainDataFolder = "secure-browser";
inline constexpr std::string_view kGatewayDataFolder = "secure-browser-gw";

// The running relay as the rest of the secure browser sees it.
struct SbRelay {
  std::shared_ptr<CredentialsSlot> credentials;
  std::shared_ptr<ChangeSignal> changes;
  std::uint16_t port = 0;
  std::string secret;  // what the gateway windows answer the relay's challenge with
};

struct SecureBrowser {
  core::Guarded<std::shared_ptr<SbRelay>> relay;  // empty until the first gateway window
  DecisionCache decisions;
  core::Guarded<std::map<std::string, bool>> windows;  // label -> opened with a gateway
  std::atomic<std::uint32_t> counter{0};
};

struct SecureBrowserDeps {
  state::State& state;
  platform::Desktop& desktop;                              // main thread only
  core::AsyncRuntime& runtime;
  platform::MainLoop& main_loop;  // window builds, policy answers and teardown; the idle lock's clock and timer
  const core::Clock& clock = core::system_clock();
  // The shell's own download handling, as in the main window.
  std::function<platform::DownloadTarget(const std::string& source, const std::string& proposed)> download_requested{};
  std::function<void(const std::optional<std::string>& path, bool ok)> download_finished{};
  // The server's verdict on a URL (blocks; runs on a runtime thread). Default: ask_server_policy.
  std::function<Result<PolicyAnswer>(const std::string& url)> ask_policy{};
  std::shared_ptr<RelayTimers> relay_timers = asio_relay_timers();
};

class SecureBrowserService final : public SecureBrowserWindows,
                                   public std::enable_shared_from_this<SecureBrowserService> {
 public:
  // Built on the main thread.
  explicit SecureBrowserService(SecureBrowserDeps deps);

  // The shared record: the one made first, for the life of the process.
  std::shared_ptr<SecureBrowser> secure_browser_state();

  // The command bodies after the caller check (the command layer's).
  Status secure_browser_open(const OpenArgs& args);  // runtime thread
  Status secure_browser_update_credentials(const GatewayArgs& args);

  // Asks every secure-browser window to close and cuts the gateway off at once.
  void close_secure_browser_windows();
  // The same from any thread: posted to the main thread.
  void close_all() override;
  // Every window event of the program; only the destruction of our windows counts.
  void on_window_event(const platform::WindowEvent& event);

 private:
  struct WindowSpec;
  Result<std::shared_ptr<SbRelay>> relay_for_gateway();
  Result<std::shared_ptr<SbRelay>> create_relay();
  Status build_window(const WindowSpec& spec);
  platform::WindowHandlers window_handlers(const std::string& label, bool gateway, bool block_downloads);
  void on_navigation(const std::string& label, bool gateway, const std::string& url, bool main_frame,
                     std::function<void(bool)> decide);
  void on_page_load(const std::string& label, bool gateway, const std::string& url);
  // Asks the server; the answer comes back on the main thread.
  void start_policy_check(const std::string& url, const std::string& host, bool gateway,
                          std::function<void(std::optional<SiteDecision>)> on_answer);
  // The checking page over a plain window while its checks run (main thread).
  void show_checking_page(const std::string& label, const std::string& host);
  void end_checking_page(const std::string& label);
  void set_window_title(const std::string& label, const std::string& host);
  // The idle lock's end of a window: the locked page and a close; a window still
  // open at a later check is destroyed.
  void lock_window(const std::string& label);
  void on_secure_browser_closed(const std::string& label);
  void clear_gateway();

  SecureBrowserDeps deps_;
  bool content_protection_ = false;
  std::mutex state_mutex_;
  std::shared_ptr<SecureBrowser> browser_;
  std::map<std::string, int> checking_;  // label -> checks running under its checking page; main thread
  std::set<std::string> locked_;         // windows on the locked page, which they never leave; main thread
  std::shared_ptr<IdleLock> idle_lock_;
};

// The page's URL is acceptable for a secure-browser window.
bool is_openable_url(std::string_view url);

}  // namespace varnisk::securebrowser
