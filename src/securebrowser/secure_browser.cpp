/*
 * Opens policy-controlled browser windows, directly or through the local relay to a gateway, and
 * follows each one until it is destroyed. An open validates its arguments, prepares the relay if
 * needed, and hands a finished description to the main loop, which builds the window. From then on
 * the window's handlers lead back here: a navigation is settled from the decision cache or waits
 * while a runtime task asks the server, whose answer returns through the main loop. The window
 * table, the decisions and the relay sit in one shared state object. The sets of locked and
 * checking windows have no lock, so code touching them must stay on the main loop. Closing the
 * last gateway window takes the relay's credentials away.
 */
#include "securebrowser/secure_browser.h"

#include <boost/url/parse.hpp>

#include <future>

#include "core/text.h"
#include "core/log.h"
#include "securebrowser/page_scripts.h"
#include "securebrowser/policy_check.h"
#include "securebrowser/relay_head.h"
#include "state/texts.h"

namespace varnisk::securebrowser {
namespace {

constexpr std::string_view kLogTarget = "varnisk::sb";
// A loop that has ended never answers; the open then fails instead of holding a worker.
constexpr auto kMainThreadWait = std::chrono::seconds{10};

bool is_web_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const auto scheme = core::ascii_lower(std::string(parsed->scheme()));
  return scheme == "http" || scheme == "https";
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.size() > kMaxUrlBytes) return false;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !is_web_url(url)) return false;
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return false;
  return !(parsed->has_userinfo() && (!parsed->encoded_user().empty() || parsed->has_password()));
}

// All that build_window needs, held by value, because the task on the main loop may run after the
// call that filled it has given up waiting.
struct SecureBrowserService::WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  bool gateway = false;
  bool block_downloads = false;
  std::chrono::milliseconds idle_limit{0};
  platform::SecureView view;
};

// The later initialisers read `deps_`, as the parameter has been moved from, so `deps_` must be
// declared before them. Content protection is asked for once and the answer kept. An `ask_policy`
// supplied by the caller stays in place.
SecureBrowserService::SecureBrowserService(SecureBrowserDeps deps)
    : deps_(std::move(deps)),
      content_protection_(deps_.desktop.supports_content_protection()),
      // The lock's timer lives in the lock, which only this service holds.
      idle_lock_(std::make_shared<IdleLock>(deps_.main_loop, [this](const std::string& label) { lock_window(label); })) {
  if (!deps_.ask_policy) {
    deps_.ask_policy = [&state = deps_.state](const std::string& url) { return ask_server_policy(state, url); };
  }
}

// Created on first use under the mutex, because opening threads, runtime tasks and the main loop
// all come here. The lock covers only this lookup; the parts of the returned object do their own
// locking.
std::shared_ptr<SecureBrowser> SecureBrowserService::secure_browser_state() {
  std::lock_guard lock(state_mutex_);
  if (!browser_) browser_ = std::make_shared<SecureBrowser>();
  return browser_;
}

// --- open ---

Status SecureBrowserService::secure_browser_open(const OpenArgs& args) {
  if (!is_openable_url(args.url)) return fail("invalid url");
  // No screen-capture protection on this desktop: a site that asks for it is not shown at all.
  if (args.dlp.disable_screenshots && !content_protection_) return fail("content protection unavailable");
  std::shared_ptr<SbRelay> relay;
  if (args.gateway) {
    // Parsed before the relay is fetched, so bad credentials neither start a relay nor replace
    // those in use.
    auto auth = parse_gateway_proxy(*args.gateway, deps_.clock.now());
    if (!auth) return fail(auth.error());
    auto running = relay_for_gateway();
    if (!running) return fail(running.error());
    relay = *running;
    // Set before the window exists, so its first request finds them. The relay has a single slot:
    // a second gateway window replaces the credentials for the earlier ones too.
    relay->credentials->set(std::move(*auth));
  }
  auto browser = secure_browser_state();
  // fetch_add gives the old value, so the first window is number 1. A number stays used when the
  // open fails later, which keeps labels unique.
  const std::uint32_t n = browser->counter.fetch_add(1) + 1;

  WindowSpec spec;
  spec.label = std::string(kWindowPrefix) + std::to_string(n);
  spec.url = args.url;
  spec.title = std::string(state::localized_text(deps_.state.ui_language, "sb_title")) + " \u2014 " +
               normalize_host(args.url).value_or("");
  spec.gateway = relay != nullptr;
  spec.block_downloads = args.dlp.block_downloads;
  spec.idle_limit = session_timeout(args.dlp.session_timeout_min);
  // Gateway and plain windows store their data in different folders.
  spec.view.data_dir = (deps_.state.data_dir / (relay ? kGatewayDataFolder : kPlainDataFolder)).string();
  spec.view.ephemeral = args.dlp.private_mode;
  spec.view.content_protection = args.dlp.disable_screenshots;
  if (relay) {
    spec.view.proxy = "http://127.0.0.1:" + std::to_string(relay->port);
    // Must be the same user name that relay_proxy_authorization encodes, since the relay compares
    // the whole header value.
    spec.view.proxy_user = std::string(kRelayUser);
    spec.view.proxy_secret = relay->secret;
  }
  const auto text = [&](std::string_view key) { return std::string(state::localized_text(deps_.state.ui_language, key)); };
  // The restrictions go into every frame, while the overlay goes only into the top one, so
  // embedded frames do not draw it again.
  spec.view.all_frame_scripts.push_back(sb_dlp_script(args.dlp));
  spec.view.top_frame_scripts.push_back(
      sb_overlay_script(clean_watermark(args.dlp, args.watermark_text), args.dlp.session_timeout_min,
                        {text("sb_back"), text("sb_forward"), text("sb_reload"), text("sb_address")}));

  // Shared with the task because this call may time out and return before the task sets the value.
  // Do not call this function on the main loop: it would block the loop that has to run the task
  // and fail after 10 seconds.
  auto built = std::make_shared<std::promise<Status>>();
  auto answer = built->get_future();
  deps_.main_loop.post([self = shared_from_this(), spec = std::move(spec), built] {
    built->set_value(self->build_window(spec));
  });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return fail("the window could not be built");
  return answer.get();
}

Result<std::shared_ptr<SbRelay>> SecureBrowserService::relay_for_gateway() {
  // Held for the whole creation: two opens never start two relays.
  return secure_browser_state()->relay.with([&](std::shared_ptr<SbRelay>& relay) -> Result<std::shared_ptr<SbRelay>> {
    if (relay) return relay;
    // A failed creation leaves the slot empty, so the next gateway open tries again.
    auto created = create_relay();
    if (!created) return created;
    relay = *created;
    return relay;
  });
}

Result<std::shared_ptr<SbRelay>> SecureBrowserService::create_relay() {
  // A null result does not stop the relay from starting; the context carries it on as "no TLS".
  // Only a listener that cannot be opened makes creation fail.
  auto tls = build_gateway_tls(deps_.state.managed.ca_file ? std::optional<std::filesystem::path>(*deps_.state.managed.ca_file)
                                                            : std::nullopt);
  auto acceptor = open_relay_listener(deps_.runtime.io());
  if (!acceptor) return fail(acceptor.error());
  auto relay = std::make_shared<SbRelay>();
  relay->credentials = std::make_shared<CredentialsSlot>();
  relay->changes = std::make_shared<ChangeSignal>();
  // The system picked the port, and it has to be read before the acceptor is moved away below.
  relay->port = acceptor->local_endpoint().port();
  relay->secret = new_relay_secret();
  RelayContext context;
  // The listener and this service share these two objects, which is how later credential changes
  // and signals reach a relay that is already running.
  context.credentials = relay->credentials;
  context.changes = relay->changes;
  context.tls = std::move(tls);
  context.proxy_authorization = relay_proxy_authorization(relay->secret);
  // A plain pointer: the clock must outlive the listener, which accepts until the io_context
  // stops.
  context.clock = &deps_.clock;
  context.timers = deps_.relay_timers;
  sb_relay_listen(std::move(*acceptor), std::move(context));
  core::log_info(kLogTarget, "aktarıcı 127.0.0.1:" + std::to_string(relay->port) + " üzerinde");
  return relay;
}

// Runs on the main loop. The steps are ordered: table entry, window, idle watch, focus.
Status SecureBrowserService::build_window(const WindowSpec& spec) {
  platform::WindowOptions options;
  options.label = spec.label;
  options.url = spec.url;
  options.title = spec.title;
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.min_width = kWindowMinWidth;
  options.min_height = kWindowMinHeight;
  options.secure = spec.view;
  auto browser = secure_browser_state();
  // In the table before the first navigation asks for its decision.
  browser->windows.with([&](auto& windows) { windows[spec.label] = spec.gateway; });
  if (auto built = deps_.desktop.create_window(options, window_handlers(spec.label, spec.gateway, spec.block_downloads));
      !built) {
    // A leftover entry would count as an open window. For a gateway window it would keep
    // clear_gateway from running when the last real one closes.
    browser->windows.with([&](auto& windows) { windows.erase(spec.label); });
    return built;
  }
  // Watched only once the window exists; on_secure_browser_closed ends the watch.
  idle_lock_->watch(spec.label, spec.idle_limit);
  (void)deps_.desktop.focus(spec.label);
  return {};
}

platform::WindowHandlers SecureBrowserService::window_handlers(const std::string& label, bool gateway,
                                                               bool block_downloads) {
  // The handlers live with the window, so they hold the service weakly and do not prolong its
  // life. When it is gone, navigations are refused and downloads cancelled.
  std::weak_ptr<SecureBrowserService> weak = weak_from_this();
  platform::WindowHandlers handlers;
  handlers.navigation_pending = [weak, label, gateway](const std::string& url, bool, bool main_frame,
                                                        std::function<void(bool)> decide) {
    if (auto self = weak.lock()) return self->on_navigation(label, gateway, url, main_frame, std::move(decide));
    decide(false);
  };
  handlers.new_window = [weak, label](const platform::NewWindowRequest& request) {
    // Never a second window: web links open in place, anything else is dropped.
    if (auto self = weak.lock(); self && is_web_url(request.url)) (void)self->deps_.desktop.navigate(label, request.url);
  };
  handlers.page_load = [weak, label, gateway](const std::string& url, platform::PageLoad kind) {
    if (auto self = weak.lock(); self && kind == platform::PageLoad::Started) self->on_page_load(label, gateway, url);
  };
  handlers.download_requested = [weak, block_downloads](const std::string& source, const std::string& proposed) {
    auto self = weak.lock();
    // Cancelled in three cases: the window forbids downloads, the service is gone, or no download
    // hook was supplied.
    if (block_downloads || !self || !self->deps_.download_requested) {
      return platform::DownloadTarget{platform::DownloadTarget::Kind::Cancel, {}};
    }
    return self->deps_.download_requested(source, proposed);
  };
  handlers.download_finished = [weak, block_downloads](const std::string&, const std::optional<std::string>& path,
                                                       bool ok) {
    auto self = weak.lock();
    if (!block_downloads && self && self->deps_.download_finished) self->deps_.download_finished(path, ok);
  };
  handlers.user_input = [weak, label] {
    if (auto self = weak.lock()) self->idle_lock_->input(label);
  };
  return handlers;
}

// --- the idle lock ---

void SecureBrowserService::lock_window(const std::string& label) {
  // The label goes in before the navigation below, so on_navigation already treats the window as
  // locked and lets only the locked page through. A second call for the same label finds it
  // present and destroys the window instead of asking it to close.
  if (!locked_.insert(label).second) {
    // Locked at an earlier check and still open: its close never came through.
    (void)deps_.desktop.destroy(label);
    return;
  }
  // The locked page closes its window as it starts loading; a page that keeps
  // navigating itself can cancel that load, so the window is closed outright too.
  (void)deps_.desktop.navigate(label, blocked_page_url("locked", "", "timeout"));
  (void)deps_.desktop.close(label);
}

// --- site policy ---

void SecureBrowserService::on_navigation(const std::string& label, bool gateway, const std::string& url,
                                         bool main_frame, std::function<void(bool)> decide) {
  // Tested ahead of the decision cache, otherwise a site approved earlier could still be opened
  // from a locked window.
  if (locked_.contains(label)) {
    // The locked page is the window's last: no back, forward or address leaves it.
    if (is_locked_info_page(url)) return decide(true);
    core::log_info(kLogTarget, label + ": kilitli pencere sayfasından ayrılamaz");
    return decide(false);
  }
  auto browser = secure_browser_state();
  const auto host = normalize_host(url);
  // The kind of window is part of the key, so a host approved for plain windows is still checked
  // for gateway ones.
  const auto key = sb_decision_key(gateway, host.value_or(""));
  const auto cached = host ? browser->decisions.lookup(key, deps_.clock.steady_now()) : SiteDecision{};
  const NavigationContext context{state::server_base_url(deps_.state), gateway};
  // The code after the switch reads `*host` without a test, so Check must only come back for a URL
  // that has a host.
  switch (sb_navigation_verdict(url, context, cached)) {
    case NavigationVerdict::Allow: return decide(true);
    case NavigationVerdict::Refuse: return decide(false);
    case NavigationVerdict::Check: break;
  }
  // The site is not reached before the server has approved it, in either kind of
  // window and in any frame. The checking and information pages stand for the
  // whole page: a frame's refusal leaves the frame empty and the page as it is.
  const bool shows_checking = !gateway && main_frame;
  if (shows_checking) show_checking_page(label, *host);
  std::weak_ptr<SecureBrowserService> weak = weak_from_this();
  // The navigation stays pending until this callback runs on the main loop. The steps are ordered:
  // the cover goes, `decide` settles the navigation, and only then is an information page loaded.
  start_policy_check(url, *host, gateway, [weak, label, host = *host, decide, main_frame, shows_checking](
                                              std::optional<SiteDecision> decision) {
    auto self = weak.lock();
    if (self && shows_checking) self->end_checking_page(label);
    // A missing answer refuses just as a blocked site does. The two differ only in the page shown
    // afterwards, "unavailable" or "blocked".
    const bool allowed = self && decision && decision->kind == SiteDecision::Kind::Allowed;
    decide(allowed);
    if (allowed || !self || !main_frame) return;
    (void)self->deps_.desktop.navigate(label, decision ? blocked_page_url("blocked", host, decision->reason)
                                                       : blocked_page_url("unavailable", host, ""));
  });
}

// A second check as a load starts, after on_navigation. Information pages skip it, since they are
// not sites and would otherwise be sent to the checking page themselves.
void SecureBrowserService::on_page_load(const std::string& label, bool gateway, const std::string& url) {
  if (is_sb_info_page(url)) {
    if (is_locked_info_page(url)) {
      // Also marks windows that reached the locked page without lock_window; for the others the
      // insert changes nothing.
      locked_.insert(label);
      (void)deps_.desktop.close(label);
    }
    return;
  }
  const auto host = normalize_host(url);
  if (!host) return;
  set_window_title(label, *host);
  auto browser = secure_browser_state();
  const auto cached = browser->decisions.lookup(sb_decision_key(gateway, *host), deps_.clock.steady_now());
  // The usual case: start_policy_check stores the decision before its callback lets the navigation
  // go.
  if (cached.kind == SiteDecision::Kind::Allowed) return;
  if (cached.kind == SiteDecision::Kind::Blocked) {
    (void)deps_.desktop.navigate(label, blocked_page_url("blocked", *host, cached.reason));
    return;
  }
  // A load that no decision covers (its decision expired on the way): the page gives
  // way to the checking page until the server has answered.
  (void)deps_.desktop.navigate(label, blocked_page_url("checking", *host, ""));
  std::weak_ptr<SecureBrowserService> weak = weak_from_this();
  // Here the load was already replaced by the checking page, so approval has to navigate to `url`
  // again. That passes through on_navigation, which now finds the stored decision.
  start_policy_check(url, *host, gateway, [weak, label, url, host = *host](std::optional<SiteDecision> decision) {
    auto self = weak.lock();
    if (!self) return;
    if (!decision) {
      (void)self->deps_.desktop.navigate(label, blocked_page_url("unavailable", host, ""));
    } else if (decision->kind == SiteDecision::Kind::Allowed) {
      (void)self->deps_.desktop.navigate(label, url);
    } else {
      (void)self->deps_.desktop.navigate(label, blocked_page_url("blocked", host, decision->reason));
    }
  });
}

void SecureBrowserService::show_checking_page(const std::string& label, const std::string& host) {
  // Counts the checks under way in one window, as a new navigation can begin before the last is
  // answered. With two running, the first answer brings the count from 2 to 1 and the cover stays;
  // the second brings it to 0 and hides it.
  ++checking_[label];
  (void)deps_.desktop.show_cover_page(label, blocked_page_url("checking", host, ""));
}

void SecureBrowserService::end_checking_page(const std::string& label) {
  auto it = checking_.find(label);
  // There is no entry when the window was destroyed while its check ran, and then no cover is left
  // to hide.
  if (it == checking_.end() || --it->second > 0) return;
  checking_.erase(it);
  (void)deps_.desktop.hide_cover_page(label);
}

// Asks the server in a runtime task, so the main loop stays free while the request runs, and
// passes on a decision, or none if the request failed.
void SecureBrowserService::start_policy_check(const std::string& url, const std::string& host, bool gateway,
                                              std::function<void(std::optional<SiteDecision>)> on_answer) {
  std::weak_ptr<SecureBrowserService> weak = weak_from_this();
  deps_.runtime.spawn([weak, url, host, gateway, on_answer = std::move(on_answer)] {
    auto self = weak.lock();
    if (!self) return;
    auto answer = self->deps_.ask_policy(url);
    std::optional<SiteDecision> decision;
    // Only real answers are stored. After a failure the next navigation to the host asks again.
    if (answer) {
      decision = decide_site(*answer, gateway);
      std::optional<std::string> reason;
      // The cache gets a reason only for a blocked site; an allowed one is stored without.
      if (decision->kind == SiteDecision::Kind::Blocked) reason = decision->reason;
      self->secure_browser_state()->decisions.store(sb_decision_key(gateway, host), std::move(reason),
                                                    self->deps_.clock.steady_now());
    }
    // Back to the main loop, where the callbacks may use the desktop and the checking counts.
    // Posted after the store, so a navigation they start finds the decision.
    self->deps_.main_loop.post([on_answer, decision] { on_answer(decision); });
  });
}

void SecureBrowserService::set_window_title(const std::string& label, const std::string& host) {
  (void)deps_.desktop.set_title(
      label, std::string(state::localized_text(deps_.state.ui_language, "sb_title")) + " \u2014 " + host);
}

// --- credentials and teardown ---

Status SecureBrowserService::secure_browser_update_credentials(const GatewayArgs& args) {
  // Parsed first, so invalid arguments leave the current credentials in force.
  auto auth = parse_gateway_proxy(args, deps_.clock.now());
  if (!auth) return fail(auth.error());
  auto browser = secure_browser_state();
  const bool gateway_open = browser->windows.with([](const auto& windows) {
    return std::any_of(windows.begin(), windows.end(), [](const auto& entry) { return entry.second; });
  });
  browser->relay.with([&](const std::shared_ptr<SbRelay>& relay) {
    // Without an open gateway window the new credentials are dropped and the call still succeeds.
    // Storing them would undo what clear_gateway did when the last such window closed.
    if (relay && gateway_open) relay->credentials->set(std::move(*auth));
  });
  return {};
}

// Returns before the windows are closed; the work is posted so that it runs on the main loop.
void SecureBrowserService::close_all() {
  deps_.main_loop.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close_secure_browser_windows();
  });
}

void SecureBrowserService::close_secure_browser_windows() {
  auto browser = secure_browser_state();
  // The labels are copied out first, because closing a window leads to on_secure_browser_closed,
  // which takes the same table and erases from it.
  const auto labels = browser->windows.with([](const auto& windows) {
    std::vector<std::string> out;
    for (const auto& [label, gateway] : windows) out.push_back(label);
    return out;
  });
  for (const auto& label : labels) (void)deps_.desktop.close(label);
  // Done at once and not left to the last window's Destroyed event, so running tunnels end even if
  // a window is slow to close. Clearing again later does no harm.
  clear_gateway();
}

void SecureBrowserService::on_window_event(const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::Destroyed || !event.label.starts_with(kWindowPrefix)) return;
  on_secure_browser_closed(event.label);
}

void SecureBrowserService::on_secure_browser_closed(const std::string& label) {
  checking_.erase(label);
  locked_.erase(label);
  idle_lock_->forget(label);
  auto browser = secure_browser_state();
  // Erasing and looking for remaining gateway windows happen under one lock, so the answer fits
  // the table as this close left it.
  const bool gateway_left = browser->windows.with([&](auto& windows) {
    windows.erase(label);
    return std::any_of(windows.begin(), windows.end(), [](const auto& entry) { return entry.second; });
  });
  if (!gateway_left) clear_gateway();
  // Decisions outlast single windows but not the last one. With one gateway and one plain window
  // open, closing the gateway window clears the credentials, and the decisions stay until the
  // plain one closes too.
  if (browser->windows.with([](const auto& windows) { return windows.empty(); })) browser->decisions.clear();
}

void SecureBrowserService::clear_gateway() {
  secure_browser_state()->relay.with([](const std::shared_ptr<SbRelay>& relay) {
    if (!relay) return;
    // Emptied before the signal, so a connection accepted after it finds no credentials. The relay
    // itself stays, and the next gateway open reuses its port and secret.
    relay->credentials->set(std::nullopt);
    relay->changes->notify();
  });
}

}  // namespace varnisk::securebrowser
