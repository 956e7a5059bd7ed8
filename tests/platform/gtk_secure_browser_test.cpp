// A secure-browser window on the real desktop backend, end to end: the site
// loads in WebKitGTK through the relay and a TLS gateway (stunnel in front of
// squid with basic auth), a site the server's policy blocks shows the
// information page, and a local program without the relay's secret is refused.
// Runs only where a display is there (the desktop check runs it under Xvfb).
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "config/app_config.h"
#include "config/embedded_files.h"
#include "net/net_config.h"
#include "peers/gateway_peers.h"
#include "peers/net_peers.h"
#include "platform/credential_store.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_loop.h"
#include "securebrowser/secure_browser.h"
#include "support/hub_peer.h"

namespace varnisk::platform::gtk {
namespace {

using namespace std::chrono_literals;

const std::string kToken = "tok-3f9a-0123456789abcdef";

class GtkDesktopSecureBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(squid_.listening());
    ASSERT_TRUE(stunnel_.listening());
    hub_.add_token(kToken, "me", "Me");
  }

  bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::string eval(GtkDesktop& desktop, const std::string& label, const std::string& script) {
    std::optional<Result<std::string>> out;
    if (!desktop.evaluate_script(label, script, [&](Result<std::string> r) { out = std::move(r); })) return "";
    if (!spin_until([&] { return out.has_value(); }, 10s) || !out->ok()) return "";
    return out->value();
  }
  // Opens on a worker thread (the command's own thread) while the GTK loop runs.
  Status open(securebrowser::SecureBrowserService& service, const securebrowser::OpenArgs& args) {
    std::optional<Status> result;
    std::thread worker([&] { result = service.secure_browser_open(args); });
    spin_until([&] { return result.has_value(); }, 20s);
    worker.join();
    return *result;
  }

  testing::TempFolder dir_;
  testing::TestCa ca_;
  testing::HttpPeer site_;
  testing::GatewaySquid squid_;
  testing::Stunnel stunnel_{ca_, squid_.port()};
  varnisk::testing::HubPeer hub_;
};

TEST_F(GtkDesktopSecureBrowser, SitesGoThroughTheRelayAndGatewayOrShowTheInformationPage) {
  auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
  ASSERT_TRUE(context);
  GtkMainLoop loop;
  GtkDesktopOptions desktop_options;
  desktop_options.data_dir = (dir_.path() / "webdata").string();
  desktop_options.cache_dir = (dir_.path() / "webcache").string();
  GtkDesktop desktop(
      loop,
      [&](const std::string& path) -> std::optional<LocalPage> {
        auto served = context->pages.serve(path);
        if (!served) return std::nullopt;
        return LocalPage{served->content_type, served->body};
      },
      desktop_options);

  state::StateInit init;
  init.settings.server = hub_.ip_url();
  init.managed.ca_file = ca_.ca_cert.string();  // the gateway's certificate comes from the test CA
  init.settings_path = dir_.path() / "config" / "settings.json";
  init.data_dir = dir_.path() / "data";
  init.log_dir = dir_.path() / "data" / "logs";
  init.secrets = make_credential_store(make_memory_keyring(), dir_.path() / "config");
  ASSERT_TRUE(init.secrets->secret_set(hub_.ip_url(), kToken));
  init.net = std::make_shared<net::NetConfig>(net::NetConfig{net::make_user_agent("1.1.12", "test"), {}, {}, {}, {}});
  state::State state(std::move(init));
  core::AsyncRuntime runtime(2, 1);
  auto service = std::make_shared<securebrowser::SecureBrowserService>(securebrowser::SecureBrowserDeps{
      .state = state,
      .desktop = desktop,
      .post_main = [&loop](std::function<void()> task) { loop.post(std::move(task)); },
      .runtime = runtime,
  });
  desktop.set_window_event_handler([&](const WindowEvent& event) {
    service->on_window_event(event);
    return true;
  });

  // The organisation's site through the gateway.
  hub_.set_secure_browser_policy({{"hosts", {{"localhost", {{"action", "deny"}, {"reason", "policy"}}}}}});
  securebrowser::OpenArgs args;
  args.url = site_.url("/status/200?ct=text/html&body=%3Ctitle%3Eorg%20site%3C/title%3Eorg-site-content");
  args.gateway = securebrowser::GatewayArgs{"https://127.0.0.1:" + std::to_string(stunnel_.port()),
                                            testing::kGatewayUser, testing::kGatewayPassword,
                                            "2999-01-01T00:00:00Z"};
  ASSERT_TRUE(open(*service, args));
  EXPECT_TRUE(spin_until([&] { return eval(desktop, "secure-browser-1", "document.title") == "\"org site\""; }))
      << eval(desktop, "secure-browser-1", "location.href");
  EXPECT_TRUE(squid_.logged(" gwuser ")) << squid_.log();
  // The overlay is there and the page's own scripts cannot see into it.
  EXPECT_EQ(eval(desktop, "secure-browser-1", "document.querySelectorAll('varnisk-secure-browser').length"), "1");

  // A blocked site never loads: the information page says why.
  args.url = "http://localhost:" + std::to_string(site_.port()) + "/status/200?body=blocked-content";
  ASSERT_TRUE(open(*service, args));
  EXPECT_TRUE(spin_until([&] {
    return eval(desktop, "secure-browser-2", "location.pathname + '|' + document.getElementById('title')?.textContent")
               .starts_with("\"/sb.html|");
  }));
  EXPECT_EQ(eval(desktop, "secure-browser-2", "new URLSearchParams(location.search).get('state')"), "\"blocked\"");
  EXPECT_EQ(squid_.log().find("blocked-content"), std::string::npos);

  // A local program that does not know the relay's secret gets nothing from it.
  const auto relay = service->secure_browser_state()->relay.copy();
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

  service->close_secure_browser_windows();
  EXPECT_TRUE(spin_until([&] { return !desktop.has_window("secure-browser-1") && !desktop.has_window("secure-browser-2"); }));
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
