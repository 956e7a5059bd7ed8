// A secure-browser window on the real desktop backend, end to end: the site
// loads in WebKitGTK through the relay and a TLS gateway (stunnel in front of
// squid with basic auth), a frame the server's policy blocks stays empty while the
// page stays, a site it blocks shows the information page, and a local program
// without the relay's secret is refused.
// Plain windows: the checking page while the server decides, frames checked as
// frames, titles and the idle lock for navigations the page starts itself; the
// idle lock counts only real input, whatever the page does; the information page speaks the
// program's language.
// Runs only where a display is there (the desktop check runs it under Xvfb).
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "config/app_config.h"
#include "config/embedded_files.h"
#include "core/url.h"
#include "core/base64.h"
#include "meetings/call_window.h"
#include "net/http_client.h"
#include "net/net_config.h"
#include "net/ws_client.h"
#include "peers/gateway_peers.h"
#include "peers/net_peers.h"
#include "platform/credential_store.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "securebrowser/secure_browser.h"
#include "state/texts.h"
#include "support/bounded_wait.h"
#include "support/gtk_loop.h"
#include "support/gtk_toplevels.h"
#include "support/hub_peer.h"
#include "support/inherited_descriptors.h"
#include "support/log_capture.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/x11_seen.h"

namespace varnisk::platform::gtk {
namespace {

using namespace std::chrono_literals;

const std::string kToken = "tok-3f9a-0123456789abcdef";

// The main loop the secure browser hands its work to, over `inner`, counting what was handed over
// and how much of it ran, so a test can wait until the main thread caught up.
class CountedPosts final : public MainLoop {
 public:
  explicit CountedPosts(MainLoop& inner) : inner_(inner) {}
  int run() override { return inner_.run(); }
  void quit(int exit_code) override { inner_.quit(exit_code); }
  void post(std::function<void()> task) override {
    ++posted_;
    inner_.post([this, task = std::move(task)] {
      task();
      ++ran_;
    });
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner_.post_after(delay, std::move(task));
  }
  std::chrono::steady_clock::time_point now() const override { return inner_.now(); }
  bool on_main_thread() const override { return inner_.on_main_thread(); }

  int posted() const { return posted_; }
  // Something was handed over since `before` was read, and all of it has run.
  bool caught_up_since(int before) const { return posted_ > before && ran_ == posted_; }

 private:
  MainLoop& inner_;
  std::atomic<int> posted_{0};
  std::atomic<int> ran_{0};
};

// Opens on a worker thread (the command's own thread) while the GTK loop runs; a worker that
// never ends fails the run instead of hanging it.
Status open_on_worker(securebrowser::SecureBrowserService& service, const securebrowser::OpenArgs& args) {
  std::optional<Status> result;
  std::atomic<bool> answered{false};
  varnisk::testing::BoundedThread worker([&] {
    result = service.secure_browser_open(args);
    answered = true;
  });
  varnisk::testing::spin_gtk_until([&] { return answered.load(); }, 60s);
  worker.join();
  return result.value_or(fail("no answer"));
}

// The desktop backend serving the program's own pages, its web data in `dir`.
std::unique_ptr<GtkDesktop> make_test_desktop(GtkMainLoop& loop, const config::AppContext& context,
                                              const std::filesystem::path& dir) {
  GtkDesktopOptions options;
  options.data_dir = (dir / "webdata").string();
  options.cache_dir = (dir / "webcache").string();
  return std::make_unique<GtkDesktop>(
      loop,
      [&context](const std::string& path) -> std::optional<LocalPage> {
        auto served = context.pages.serve(path);
        if (!served) return std::nullopt;
        return LocalPage{served->content_type, served->body};
      },
      options);
}

class GtkDesktopSecureBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(squid_.listening());
    ASSERT_TRUE(stunnel_.listening());
    hub_.add_token(kToken, "me", "Me");
    start_service();
  }

  // The desktop backend and the secure browser of a user signed in to the hub peer.
  void start_service() {
    context_ = *config::build_app_context(config::PageTable(config::embedded_pages()));
    desktop_ = make_test_desktop(loop_, *context_, dir_.path());
    state::StateInit init;
    init.settings.server = hub_.ip_url();
    init.managed.ca_file = ca_.ca_cert.string();  // the gateway's certificate comes from the test CA
    init.settings_path = dir_.path() / "config" / "settings.json";
    init.data_dir = dir_.path() / "data";
    init.log_dir = dir_.path() / "data" / "logs";
    init.secrets = make_credential_store(make_memory_keyring(), dir_.path() / "config");
    ASSERT_TRUE(init.secrets->secret_set(hub_.ip_url(), kToken));
    init.net = std::make_shared<net::NetConfig>(net::NetConfig{net::make_user_agent("1.1.12", "test"), {}, {}, {}, {}});
    state_ = std::make_unique<state::State>(std::move(init));
    service_ = std::make_shared<securebrowser::SecureBrowserService>(securebrowser::SecureBrowserDeps{
        .state = *state_,
        .desktop = *desktop_,
        .runtime = runtime_,
        .main_loop = posts_,
    });
    desktop_->set_window_event_handler([this](const WindowEvent& event) {
      service_->on_window_event(event);
      return true;
    });
  }
  // A window of the organisation's site through the gateway.
  securebrowser::OpenArgs gateway_window_args() {
    securebrowser::OpenArgs args;
    args.url = site_.url("/status/200?ct=text/html&body=%3Ctitle%3Eorg%20site%3C/title%3Eorg-site-content");
    args.gateway = securebrowser::GatewayArgs{"https://127.0.0.1:" + std::to_string(stunnel_.port()),
                                              testing::kGatewayUser, testing::kGatewayPassword,
                                              "2999-01-01T00:00:00Z"};
    return args;
  }

  bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return varnisk::testing::spin_gtk_until(done, limit);
  }
  std::string eval(GtkDesktop& desktop, const std::string& label, const std::string& script) {
    std::optional<Result<std::string>> out;
    if (!desktop.evaluate_script(label, script, [&](Result<std::string> r) { out = std::move(r); })) return "";
    if (!spin_until([&] { return out.has_value(); }, 10s) || !out->ok()) return "";
    return out->value();
  }
  Status open(securebrowser::SecureBrowserService& service, const securebrowser::OpenArgs& args) {
    return open_on_worker(service, args);
  }

  testing::TempFolder dir_{testing::TempFolder::Removal::AtProgramEnd};  // web data inside
  testing::TestCa ca_;
  testing::HttpPeer site_;
  testing::GatewaySquid squid_;
  testing::Stunnel stunnel_{ca_, squid_.port()};
  varnisk::testing::HubPeer hub_;
  std::optional<config::AppContext> context_;
  GtkMainLoop loop_;
  CountedPosts posts_{loop_};
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<state::State> state_;
  core::AsyncRuntime runtime_{2, 1};
  std::shared_ptr<securebrowser::SecureBrowserService> service_;
};

TEST_F(GtkDesktopSecureBrowser, SitesGoThroughTheRelayAndGatewayOrShowTheInformationPage) {
  // The organisation's site through the gateway.
  hub_.set_secure_browser_policy({{"hosts",
                                   {{"localhost", {{"action", "deny"}, {"reason", "policy"}}},
                                    {"frame.test", {{"action", "deny"}, {"reason", "policy"}}}}}});
  securebrowser::OpenArgs args = gateway_window_args();
  ASSERT_TRUE(open(*service_, args));
  EXPECT_TRUE(spin_until([&] { return eval(*desktop_, "secure-browser-1", "document.title") == "\"org site\""; }))
      << eval(*desktop_, "secure-browser-1", "location.href");
  EXPECT_TRUE(squid_.logged(" gwuser ")) << squid_.log();
  // The overlay is there and the page's own scripts cannot see into it.
  EXPECT_EQ(eval(*desktop_, "secure-browser-1", "document.querySelectorAll('varnisk-secure-browser').length"), "1");

  // A frame of a blocked host stays empty and never reaches the gateway; the window keeps its page.
  const int posted_before = posts_.posted();
  const auto shown = desktop_->current_url("secure-browser-1");
  ASSERT_TRUE(shown);
  ASSERT_EQ(eval(*desktop_, "secure-browser-1",
                 "const f = document.createElement('iframe'); f.src = 'http://frame.test/blocked-frame';"
                 "document.body.appendChild(f); 1"),
            "1");
  ASSERT_TRUE(spin_until([&] { return posts_.caught_up_since(posted_before); }));
  EXPECT_EQ(desktop_->current_url("secure-browser-1").value_or(""), *shown);  // nothing else asked for
  EXPECT_EQ(eval(*desktop_, "secure-browser-1", "location.pathname + ' ' + document.title"), "\"/status/200 org site\"");
  EXPECT_EQ(eval(*desktop_, "secure-browser-1", "document.querySelector('iframe').contentWindow.location.href"),
            "\"about:blank\"");
  EXPECT_FALSE(squid_.logged("blocked-frame")) << squid_.log();

  // A blocked site never loads: the information page says why.
  args.url = "http://localhost:" + std::to_string(site_.port()) + "/status/200?body=blocked-content";
  ASSERT_TRUE(open(*service_, args));
  EXPECT_TRUE(spin_until([&] {
    return eval(*desktop_, "secure-browser-2", "location.pathname + '|' + document.getElementById('title')?.textContent")
               .starts_with("\"/sb.html|");
  }));
  EXPECT_EQ(eval(*desktop_, "secure-browser-2", "new URLSearchParams(location.search).get('state')"), "\"blocked\"");
  EXPECT_EQ(squid_.log().find("blocked-content"), std::string::npos);

  // A local program that does not know the relay's secret gets nothing from it.
  const auto relay = service_->secure_browser_state()->relay.copy();
  ASSERT_TRUE(relay);
  const auto proxy = relay->port;
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), proxy});
  const std::string head = "GET " + site_.url("/status/200?body=stolen") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 407 ")) << answer;
  EXPECT_EQ(squid_.log().find("stolen"), std::string::npos);

  service_->close_secure_browser_windows();
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window("secure-browser-1") && !desktop_->has_window("secure-browser-2"); }));
}

// WebKit's helper processes started while a gateway window is open and connections wait for
// their heads hold none of the relay's sockets, so the relay alone decides when those end: the
// head limit closes them while the windows stay open.
TEST_F(GtkDesktopSecureBrowser, WebKitProcessesHoldNoneOfTheRelaysSockets) {
  ASSERT_TRUE(open(*service_, gateway_window_args()));
  ASSERT_TRUE(spin_until([&] { return eval(*desktop_, "secure-browser-1", "document.title") == "\"org site\""; }));
  const auto relay = service_->secure_browser_state()->relay.copy();
  ASSERT_TRUE(relay);
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    pending.back()->connect({asio::ip::make_address("127.0.0.1"), relay->port});
    asio::write(*pending.back(), asio::buffer(std::string("GET http://a/ HTTP/1.1\r\n")));  // a head not yet complete
  }
  const auto accepted = [&] { return varnisk::testing::tcp_sockets_by_port(relay->port).size() >= 1 + pending.size(); };
  ASSERT_TRUE(spin_until(accepted));

  ASSERT_TRUE(open(*service_, gateway_window_args()));  // its web process starts now
  ASSERT_TRUE(spin_until([&] { return eval(*desktop_, "secure-browser-2", "document.title") == "\"org site\""; }));
  const auto relay_sockets = varnisk::testing::tcp_sockets_by_port(relay->port);
  std::size_t inspected = 0;
  EXPECT_EQ(varnisk::testing::webkit_helpers_holding(relay_sockets, inspected), std::vector<std::string>{});
  EXPECT_GE(inspected, 2u) << "the network process and a web process at least";

  for (auto& socket : pending) {
    const bool ended = spin_until([&] {
      pollfd ready{socket->native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) return false;
      std::array<char, 64> buffer{};
      boost::system::error_code ec;
      socket->read_some(asio::buffer(buffer), ec);
      return ec == asio::error::eof || ec == asio::error::connection_reset;
    });
    EXPECT_TRUE(ended) << "a pending connection outlived the relay's head limit";
  }
  EXPECT_TRUE(desktop_->has_window("secure-browser-1") && desktop_->has_window("secure-browser-2"));
  service_->close_secure_browser_windows();
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window("secure-browser-1") && !desktop_->has_window("secure-browser-2"); }));
}

// With the event stream connected, a gateway window and a call window open, no helper process of
// WebKit (nor its sandbox or bus proxy) holds any socket of the program: not the stream's
// connection, not libcurl's wake-up pair that lives beside it, not the relay's.
TEST_F(GtkDesktopSecureBrowser, WebKitProcessesHoldNoSocketOfTheProgram) {
  auto client = net::build_http_client(*state_->net, true);
  ASSERT_TRUE(client) << client.error();
  net::BeastWsConnector connector({hub_.ip_url(), kToken, state_->net->user_agent, *client});
  auto stream = connector.connect();
  ASSERT_TRUE(stream) << stream.error().text;

  ASSERT_TRUE(open(*service_, gateway_window_args()));  // its web and network processes start now
  ASSERT_TRUE(spin_until([&] { return eval(*desktop_, "secure-browser-1", "document.title") == "\"org site\""; }));
  GtkWindowPlacement placement(*desktop_);
  shell::CallInfo call;
  call.call_id = "c1";
  call.caller = "Ayşe";
  ASSERT_TRUE(meetings::open_call_window(*desktop_, placement, call));
  ASSERT_TRUE(spin_until([&] { return eval(*desktop_, "call-c1", "document.readyState") == "\"complete\""; }));

  std::size_t inspected = 0;
  EXPECT_EQ(varnisk::testing::webkit_helpers_holding(varnisk::testing::own_sockets(), inspected),
            std::vector<std::string>{});
  EXPECT_GE(inspected, 3u) << "the network process and two web processes at least";
  (*stream)->close();
  service_->close_secure_browser_windows();
  (void)desktop_->close("call-c1");
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window("secure-browser-1") && !desktop_->has_window("call-c1"); }));
}

// A plain window on WebKitGTK with the server's verdict in the test's hands, the
// decisions' time on a manual clock and the idle lock's timer on another.
class GtkSecureBrowserPlainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    context_ = *config::build_app_context(config::PageTable(config::embedded_pages()));
    desktop_ = make_test_desktop(loop_, *context_, dir_.path());
    state::Settings settings;
    settings.server = "http://127.0.0.1:1";
    state_ = varnisk::testing::make_state(dir_, settings);
    service_ = std::make_shared<securebrowser::SecureBrowserService>(securebrowser::SecureBrowserDeps{
        .state = *state_,
        .desktop = *desktop_,
        .runtime = runtime_,
        .main_loop = timers_,
        .clock = clock_,
        .ask_policy = [this](const std::string& url) -> Result<securebrowser::PolicyAnswer> {
          {
            std::lock_guard lock(mutex_);
            asked_.push_back(url);
          }
          varnisk::testing::wait_until([this] { return !hold_answers_; });
          std::lock_guard lock(mutex_);
          const auto answer = answers_.find(securebrowser::normalize_host(url).value_or(""));
          if (answer == answers_.end()) return securebrowser::PolicyAnswer{"allow", ""};
          if (!answer->second) return fail("unreachable");
          return *answer->second;
        },
    });
    desktop_->set_window_event_handler([this](const WindowEvent& event) {
      service_->on_window_event(event);
      return true;
    });
  }

  bool spin_until(const std::function<bool()>& done) { return varnisk::testing::spin_gtk_until(done); }
  std::string eval(WebKitWebView* view, const std::string& script) {
    std::optional<std::string> out;
    auto* slot = &out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
          *static_cast<std::optional<std::string>*>(data) = json ? json : "";
          g_free(json);
          if (value) g_object_unref(value);
        },
        slot);
    spin_until([&] { return out.has_value(); });
    return out.value_or("");
  }
  // The window's own view, or the page over it.
  WebKitWebView* view_of(const std::string& label, bool cover) {
    GtkWidget* window = desktop_->native_window(label);
    GtkWidget* overlay = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!overlay || !GTK_IS_OVERLAY(overlay)) return nullptr;
    GtkWidget* own = gtk_bin_get_child(GTK_BIN(overlay));
    if (!cover) return own ? WEBKIT_WEB_VIEW(own) : nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* it = children; it; it = it->next) {
      if (it->data != own && WEBKIT_IS_WEB_VIEW(it->data)) found = WEBKIT_WEB_VIEW(it->data);
    }
    g_list_free(children);
    return found;
  }
  std::string title_of(const std::string& label) {
    GtkWidget* window = desktop_->native_window(label);
    const char* title = window ? gtk_window_get_title(GTK_WINDOW(window)) : nullptr;
    return title ? title : "";
  }
  std::string expected_title(const std::string& host) {
    return std::string(state::localized_text(state_->ui_language, "sb_title")) + " \u2014 " + host;
  }
  Status open(const std::string& url) {
    securebrowser::OpenArgs args;
    args.url = url;
    return open(args);
  }
  Status open(const securebrowser::OpenArgs& args) { return open_on_worker(*service_, args); }
  std::string page(const std::string& host, const std::string& title) {
    return "http://" + host + ":" + std::to_string(site_.port()) + "/status/200?ct=text/html&body=%3Ctitle%3E" +
           title + "%3C/title%3E" + title;
  }
  bool shows(const std::string& label, const std::string& title) {
    return spin_until([&] {
      WebKitWebView* view = view_of(label, false);
      return view && eval(view, "document.title") == "\"" + title + "\"";
    });
  }
  std::size_t asked() {
    std::lock_guard lock(mutex_);
    return asked_.size();
  }
  // The server's answer for a host from now on; none: the check fails.
  void answer_for(const std::string& host, std::optional<securebrowser::PolicyAnswer> answer) {
    std::lock_guard lock(mutex_);
    answers_[host] = std::move(answer);
  }
  // Every closure handed to the main thread since `posted` has run.
  bool main_thread_caught_up(int posted) { return posts_.caught_up_since(posted); }

  testing::TempFolder dir_{testing::TempFolder::Removal::AtProgramEnd};  // web data inside
  testing::HttpPeer site_;
  std::optional<config::AppContext> context_;
  GtkMainLoop loop_;
  CountedPosts posts_{loop_};
  core::ManualClock timer_clock_;
  varnisk::testing::ManualTimersLoop timers_{posts_, timer_clock_};
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<state::State> state_;
  core::ManualClock clock_;
  std::atomic<bool> hold_answers_{false};
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::map<std::string, std::optional<securebrowser::PolicyAnswer>> answers_;
  std::shared_ptr<securebrowser::SecureBrowserService> service_;
  core::AsyncRuntime runtime_{2, 1};  // first to go: its checks use the members above
};

TEST_F(GtkSecureBrowserPlainWindow, ShowsTheCheckingPageWhileTheServerDecides) {
  hold_answers_ = true;
  ASSERT_TRUE(open(page("127.0.0.1", "first")));
  ASSERT_TRUE(spin_until([&] { return asked() == 1 && view_of("secure-browser-1", true); }));
  WebKitWebView* cover = view_of("secure-browser-1", true);
  EXPECT_TRUE(spin_until([&] {
    return eval(cover, "new URLSearchParams(location.search).get('state') + ' ' + document.getElementById('spinner')"
                       "?.hidden + ' ' + document.getElementById('host')?.textContent") == "\"checking false 127.0.0.1\"";
  }));
  // Only the page: none of the window's own scripts.
  EXPECT_EQ(eval(cover, "document.querySelectorAll('varnisk-secure-browser').length"), "0");
  // The site itself waits for the answer.
  EXPECT_NE(eval(view_of("secure-browser-1", false), "document.title"), "\"first\"");

  hold_answers_ = false;
  EXPECT_TRUE(shows("secure-browser-1", "first"));
  EXPECT_TRUE(spin_until([&] { return view_of("secure-browser-1", true) == nullptr; }));
}

// The information page, over the window while the server decides and in its place once a site is
// refused, speaks the program's language, not the engine's locale; the sites never learn it.
TEST_F(GtkSecureBrowserPlainWindow, TheInformationPageSpeaksTheProgramsLanguage) {
  desktop_->set_pages_language("ar");
  hold_answers_ = true;
  ASSERT_TRUE(open(page("127.0.0.1", "first")));
  ASSERT_TRUE(spin_until([&] { return asked() == 1 && view_of("secure-browser-1", true); }));
  WebKitWebView* cover = view_of("secure-browser-1", true);
  EXPECT_TRUE(spin_until([&] {
    return eval(cover, "document.documentElement.lang + ' ' + document.documentElement.dir + ' ' + "
                       "document.getElementById('title')?.textContent") == "\"ar rtl جارٍ التحقق من الوصول…\"";
  }));
  hold_answers_ = false;
  ASSERT_TRUE(shows("secure-browser-1", "first"));
  WebKitWebView* view = view_of("secure-browser-1", false);
  EXPECT_EQ(eval(view, "typeof window.__varniskLanguage"), "\"undefined\"");

  clock_.advance(std::chrono::seconds(61));
  answer_for("localhost", securebrowser::PolicyAnswer{"deny", "policy"});
  (void)eval(view, "const a = document.createElement('a'); a.href = 'http://localhost:" +
                       std::to_string(site_.port()) + "/status/200/link'; document.body.appendChild(a); a.click(); 1");
  std::string shown;
  EXPECT_TRUE(spin_until([&] {
    shown = eval(view, "location.pathname + ' ' + document.documentElement.lang + ' ' + "
                       "document.getElementById('title')?.textContent");
    return shown == "\"/sb.html ar تم حظر هذا الموقع\"";
  })) << shown;
}

// Frames are checked as frames: a frame of a blocked host stays empty, so does one
// whose host cannot be verified, and one of an undecided host waits for the answer
// with no checking page over the window. The page, its address and the window's
// title stay as they are throughout; a link of the page is still the window's.
TEST_F(GtkSecureBrowserPlainWindow, FramesAreCheckedAsFramesAndThePageStays) {
  const std::string port = std::to_string(site_.port());
  const std::string label = "secure-browser-1";
  ASSERT_TRUE(open("http://127.0.0.1:" + port + "/status/200?ct=text/html&body=" +
                   core::percent_encode("<title>host page</title><script>window.got = [];"
                                        "addEventListener('message', (e) => got.push(String(e.data)));</script>")));
  ASSERT_TRUE(shows(label, "host page"));
  WebKitWebView* view = view_of(label, false);
  const std::string address = webkit_web_view_get_uri(view);
  ASSERT_EQ(title_of(label), expected_title("127.0.0.1"));
  const auto page_stays = [&] {
    EXPECT_EQ(view_of(label, true), nullptr);  // no checking page
    const char* shown = webkit_web_view_get_uri(view);
    EXPECT_EQ(shown ? shown : "", address);
    EXPECT_EQ(eval(view, "document.title"), "\"host page\"");
    EXPECT_EQ(title_of(label), expected_title("127.0.0.1"));
  };

  struct Case {
    std::string name;
    std::optional<securebrowser::PolicyAnswer> answer;
    bool loads;
  };
  const Case cases[] = {
      {"blocked", securebrowser::PolicyAnswer{"deny", "policy"}, false},
      {"unverified", std::nullopt, false},
      {"allowed", securebrowser::PolicyAnswer{"allow", ""}, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.advance(std::chrono::seconds(61));  // the frame's host is undecided again
    answer_for("localhost", c.answer);
    hold_answers_ = true;
    const auto before = asked();
    const std::string frame = "http://localhost:" + port + "/status/200/" + c.name + "?ct=text/html&body=" +
                              core::percent_encode("<script>parent.postMessage('loaded " + c.name + "', '*')</script>");
    (void)eval(view, "const f" + std::to_string(index) + " = document.createElement('iframe'); f" +
                         std::to_string(index) + ".src = '" + frame + "'; document.body.appendChild(f" +
                         std::to_string(index) + "); 1");
    ASSERT_TRUE(spin_until([&] { return asked() > before; }));
    page_stays();  // while the server decides

    const int posted = posts_.posted();
    hold_answers_ = false;
    ASSERT_TRUE(spin_until([&] { return main_thread_caught_up(posted); }));
    const std::string frame_address = "(() => { try { return document.querySelectorAll('iframe')[" +
                                      std::to_string(index) + "].contentWindow.location.href; } catch (e) {"
                                      " return 'another origin'; } })()";
    if (c.loads) {
      EXPECT_TRUE(spin_until([&] { return eval(view, "got.includes('loaded " + c.name + "')") == "true"; }));
      EXPECT_EQ(eval(view, frame_address), "\"another origin\"");
    } else {
      EXPECT_EQ(eval(view, frame_address), "\"about:blank\"");  // empty: its document never came
    }
    page_stays();
    ++index;
  }
  // No refused frame reached the page either.
  EXPECT_EQ(eval(view, "got.join(',')"), "\"loaded allowed\"");

  // A link of the page itself to a refused host is the whole window's: the information page.
  clock_.advance(std::chrono::seconds(61));
  answer_for("localhost", securebrowser::PolicyAnswer{"deny", "policy"});
  (void)eval(view, "const a = document.createElement('a'); a.href = 'http://localhost:" + port +
                       "/status/200/link'; document.body.appendChild(a); a.click(); 1");
  EXPECT_TRUE(spin_until([&] {
    const char* shown = webkit_web_view_get_uri(view);
    return shown && std::string(shown) == securebrowser::blocked_page_url("blocked", "localhost", "policy");
  }));
}

// Navigations the page starts itself (a link, location.replace) are known by the
// address they load, not by the one the window still shows when they start.
TEST_F(GtkSecureBrowserPlainWindow, TheIdleLockEndsTheSessionAndTheTitleFollowsThePage) {
  const std::string lock = securebrowser::blocked_page_url("locked", "", "timeout");
  ASSERT_TRUE(open(page("127.0.0.1", "first")));
  ASSERT_TRUE(shows("secure-browser-1", "first"));
  EXPECT_EQ(title_of("secure-browser-1"), expected_title("127.0.0.1"));

  // The page moves to another host: asked, loaded, and the title names the new host.
  (void)eval(view_of("secure-browser-1", false), "location.assign('" + page("localhost", "second") + "'); 1");
  ASSERT_TRUE(shows("secure-browser-1", "second"));
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(title_of("secure-browser-1"), expected_title("localhost"));

  // The idle lock, while the host's decision is fresh: the window closes.
  (void)eval(view_of("secure-browser-1", false), "location.replace('" + lock + "'); 1");
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window("secure-browser-1"); }));

  // And after the decision expired: the window closes, the site is not asked for or loaded again.
  ASSERT_TRUE(open(page("127.0.0.1", "third")));
  ASSERT_TRUE(shows("secure-browser-2", "third"));
  const auto before = asked();
  clock_.advance(std::chrono::seconds(61));
  (void)eval(view_of("secure-browser-2", false), "location.replace('" + lock + "'); 1");
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window("secure-browser-2"); }));
  EXPECT_EQ(asked(), before);
}

// A page that keeps busy on its own, in each way a page could hold off a lock
// kept by its own script, is locked at the first check past the minute; a page
// under the user's pointer stays open until a minute after that input. Each page
// counts what it did in sessionStorage.n, so the time only moves after the pages did
// something again.
TEST_F(GtkSecureBrowserPlainWindow, TheIdleLockCountsOnlyRealInputWhateverThePageDoes) {
  const auto site = [&](const std::string& html) {
    return "http://127.0.0.1:" + std::to_string(site_.port()) +
           "/status/200?ct=text/html&b64=" + core::base64url_encode_unpadded(html);
  };
  const std::string count = "<script>function bump(){sessionStorage.n=(+sessionStorage.n||0)+1}</script>";
  const std::string back_page = site("<title>busy</title>" + count + "<script>bump();setTimeout(()=>history.back(),300)</script>");
  const std::vector<std::string> busy = {
      site("<title>busy</title>" + count + "<script>bump();setTimeout(()=>location.reload(),300)</script>"),
      site("<title>busy</title>" + count +
           "<script>bump();setTimeout(()=>{const u=new URL(location.href);u.searchParams.set('n',Date.now());"
           "location.assign(u)},300)</script>"),
      site("<title>busy</title>" + count + "<script>addEventListener('pageshow',()=>{bump();"
           "setTimeout(()=>location.assign('" + back_page + "'),300)})</script>"),
      site("<title>busy</title>" + count + "<script>setInterval(()=>{bump();"
           "dispatchEvent(new MouseEvent('mousemove',{bubbles:true}));"
           "document.dispatchEvent(new KeyboardEvent('keydown',{bubbles:true}))},300)</script>"),
      site("<title>busy</title>" + count + "<body style='height:1000000px'><script>setInterval(()=>{bump();"
           "scrollBy(0,40)},300)</script></body>"),
      site("<title>busy</title>" + count + "<script>Date.now=()=>0;setInterval(bump,300)</script>"),
  };
  const std::string touched =
      site("<title>touched</title><script>addEventListener('mousemove',e=>{if(e.isTrusted)sessionStorage.moved=1})"
           "</script>");
  securebrowser::OpenArgs args;
  args.dlp.session_timeout_min = 1;
  std::vector<std::string> labels;
  for (const auto& url : busy) {
    args.url = url;
    ASSERT_TRUE(open(args));
    labels.push_back("secure-browser-" + std::to_string(labels.size() + 1));
    ASSERT_TRUE(shows(labels.back(), "busy"));
  }
  args.url = touched;
  ASSERT_TRUE(open(args));
  const std::string user = "secure-browser-7";  // the last one opened, over the others
  ASSERT_TRUE(shows(user, "touched"));

  const auto done_so_far = [&](const std::string& label) {
    const auto n = eval(view_of(label, false), "sessionStorage.n||'0'");
    return n.size() > 2 ? std::stoi(n.substr(1, n.size() - 2)) : -1;
  };
  const auto all_busy_again = [&] {
    std::vector<int> before;
    for (const auto& label : labels) before.push_back(done_so_far(label));
    return spin_until([&] {
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (done_so_far(labels[i]) <= before[i]) return false;
      }
      return true;
    });
  };
  auto injector = xtest_input_injection().make();
  ASSERT_TRUE(injector);
  for (int check = 1; check <= 5; ++check) {  // at 15, 30, 45, 60 and 75 seconds
    ASSERT_TRUE(all_busy_again()) << "before the check at " << check * 15 << " s";
    if (check == 3) {
      // Real pointer motion over the last window, seen by its page (so by the window first).
      GtkWidget* window = desktop_->native_window(user);
      gint x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
      ASSERT_TRUE(varnisk::testing::move_sure(*injector, window, x + 300, y + 250, [&] {
        return eval(view_of(user, false), "sessionStorage.moved") == "\"1\"";
      }));
    }
    timers_.advance(15s);
  }
  EXPECT_TRUE(spin_until([&] {
    return std::none_of(labels.begin(), labels.end(), [&](const auto& label) { return desktop_->has_window(label); });
  }));
  // Locked at the same checks as the six: its input at 45 s still holds.
  ASSERT_TRUE(desktop_->has_window(user));
  EXPECT_EQ(eval(view_of(user, false), "document.title"), "\"touched\"");
  timers_.advance(15s);  // 90 s
  timers_.advance(15s);  // 105 s: 60 s since the input, not more
  timers_.advance(15s);  // 120 s
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window(user); }));
}

// The idle lock ends a window whatever is open over it. A page prints at once, with
// no gesture: the program's print dialog shows over its window and holds nothing,
// so at the first check past the minute the lock closes that window, its dialog with
// it, and an untouched one beside it. A window whose close never comes through shows
// the locked page, which it never leaves (a real click on the toolbar's back button
// reaches nothing of the site), and goes at the next check, input or not.
TEST_F(GtkSecureBrowserPlainWindow, TheIdleLockEndsEveryWindowWhateverIsOpenAndItsPageIsTheLast) {
  varnisk::testing::NestedLoopWatch nested;
  varnisk::testing::LogCapture log;
  const std::string printing = "secure-browser-1", untouched = "secure-browser-2", held = "secure-browser-3";
  int refused_closes = 0;
  desktop_->set_window_event_handler([&](const WindowEvent& event) {
    // A close that never comes through, as GTK's own did while a modal dialog was open.
    if (event.kind == WindowEventKind::CloseRequested && event.label == held) {
      ++refused_closes;
      return false;
    }
    service_->on_window_event(event);
    return true;
  });
  const auto site = [&](const std::string& name, const std::string& html) {
    return site_.url("/status/200/" + name + "?ct=text/html&body=" + core::percent_encode(html));
  };
  securebrowser::OpenArgs args;
  args.dlp.session_timeout_min = 1;
  for (const auto& [name, html] : {std::pair<std::string, std::string>{"printing", "<script>print()</script>"},
                                   {"untouched", ""},
                                   {"held", ""}}) {
    args.url = site(name, "<title>" + name + "</title>" + html);
    ASSERT_TRUE(open(args));
  }
  ASSERT_TRUE(shows(printing, "printing") && shows(untouched, "untouched") && shows(held, "held"));
  ASSERT_TRUE(spin_until([] { return varnisk::testing::print_dialogs().size() == 1; }));
  EXPECT_EQ(gtk_window_get_transient_for(varnisk::testing::print_dialogs().front()),
            GTK_WINDOW(desktop_->native_window(printing)));

  for (int check = 1; check <= 4; ++check) timers_.advance(15s);  // 15 to 60 s: not yet
  EXPECT_EQ(varnisk::testing::print_dialogs().size(), 1u);
  timers_.advance(15s);  // 75 s
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window(printing) && !desktop_->has_window(untouched); }));
  EXPECT_TRUE(varnisk::testing::print_dialogs().empty());

  const std::string lock = securebrowser::blocked_page_url("locked", "", "timeout");
  WebKitWebView* view = view_of(held, false);
  ASSERT_TRUE(spin_until([&] {
    const char* shown = webkit_web_view_get_uri(view);
    return refused_closes >= 2 && shown && lock == shown &&
           eval(view, "document.readyState + document.querySelectorAll('varnisk-secure-browser').length") ==
               "\"complete1\"";
  }));
  // A real click on the toolbar's back button. The toolbar's shadow root is closed, so the page
  // finds the bar by hit testing (its host answers for it); the back button is the first of its
  // 26 px buttons, 6 px inside the bar's left end, at half its height.
  // Asked again until the bar is laid out: on a busy machine the window may still be taking its
  // size when the lock page is complete.
  const std::string find_bar =
      "(() => { const host = document.querySelector('varnisk-secure-browser');"
      "const on = (x, y) => document.elementFromPoint(x, y) === host;"
      "const y = innerHeight - 29; let right = innerWidth - 1;"
      "while (right > 0 && !on(right, y)) --right;"
      "let left = right; while (left > 0 && on(left - 1, y)) --left;"
      "if (right - left < 100) return 'no bar in ' + innerWidth + 'x' + innerHeight;"
      "const x = left + 6 + 13; let top = y, bottom = y;"
      "while (on(x, top - 1)) --top;"
      "while (on(x, bottom + 1)) ++bottom;"
      "return x + ' ' + Math.round((top + bottom) / 2); })()";
  std::string bar;
  spin_until([&] {
    bar = eval(view, find_bar);
    return bar.find("no bar") == std::string::npos;
  });
  int back_x = 0, back_y = 0;
  ASSERT_EQ(std::sscanf(bar.c_str(), "\"%d %d\"", &back_x, &back_y), 2) << bar;
  ASSERT_EQ(eval(view, "addEventListener('mousemove', e => { if (e.isTrusted) window.seenAt = e.clientX + ' ' +"
                       "e.clientY + ' ' + e.target.localName }, true); 1"),
            "1");
  GtkWidget* window = desktop_->native_window(held);
  gint x = 0, y = 0, view_x = 0, view_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &view_x, &view_y);
  const int site_loads = site_.seen("GET /status/200/held");
  ASSERT_EQ(site_loads, 1);
  auto injector = xtest_input_injection().make();
  ASSERT_TRUE(injector);
  // The pointer goes between the button's middle and the pixel to its right: both are the button.
  const auto on_bar = [&](int at) {
    return "\"" + std::to_string(at) + " " + std::to_string(back_y) + " varnisk-secure-browser\"";
  };
  ASSERT_TRUE(varnisk::testing::click_sure(*injector, window, x + view_x + back_x, y + view_y + back_y, [&] {
    const std::string seen = eval(view, "window.seenAt");
    return seen == on_bar(back_x) || seen == on_bar(back_x + 1);
  }))
      << "the pointer never reached the back button; the page saw " << eval(view, "window.seenAt");
  EXPECT_TRUE(spin_until([&] { return log.contains(held + ": kilitli pencere sayfasından ayrılamaz"); }));
  EXPECT_EQ(site_.seen("GET /status/200/held"), site_loads);
  const char* shown = webkit_web_view_get_uri(view);
  EXPECT_EQ(shown ? shown : "", lock);

  timers_.advance(15s);  // 90 s: the click was input, and the window goes all the same
  EXPECT_TRUE(spin_until([&] { return !desktop_->has_window(held); }));
  EXPECT_FALSE(nested.seen()) << "a main loop ran inside another";
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif

