// The secure browser on the headless desktop, from the page command to the
// window: the caller and argument checks, the window's data, proxy and scripts,
// navigations held until the hub fixture's policy answers, the information page,
// downloads, new windows, the idle lock and the teardown that cuts the relay off.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/url.h"
#include "securebrowser/relay_head.h"
#include "securebrowser/site_policy.h"
#include "support/app_harness.h"

namespace varnisk::app {
namespace {

using securebrowser::blocked_page_url;

const std::string kSecureBrowserToken = "tok-3f9a-0123456789abcdef";
const std::string kGateway =
    R"({"proxyUrl":"https://127.0.0.1:1","username":"gwuser","password":"gwpass","expiresAt":"2999-01-01T00:00:00Z"})";

class SecureBrowserApp : public varnisk::testing::AppHarness {
 protected:
  void SetUp() override {
    hub.add_token(kSecureBrowserToken, "me", "Me");
    state::Settings settings;
    settings.server = hub.ip_url();
    ASSERT_NO_FATAL_FAILURE(
        start({.settings = settings, .stored_token = kSecureBrowserToken, .launch = LaunchOptions{}}));
  }

  // A command of the main window's page (a hub path, or any other address), once answered;
  // or of a frame in it, whose ancestors have its origin or not.
  enum class Caller { Top, FrameOfItsOrigin, FrameInAnotherOrigin };
  Result<std::string> call(const std::string& command, const std::string& args, const std::string& page = "/activity",
                           Caller caller = Caller::Top) {
    const std::string url = page.starts_with("/") ? hub.ip_url() + page : page;
    const std::string frame_url = caller == Caller::Top ? url : core::origin_text(*core::origin_of(url)) + "/";
    return varnisk::testing::AppHarness::call(command, frame_url, args,
                                              {"main", caller == Caller::Top, caller == Caller::FrameOfItsOrigin});
  }
  Result<std::string> open(const std::string& args, const std::string& page = "/activity") {
    return call("secure_browser_open", "{\"args\":" + args + "}", page);
  }

  const platform::headless::HeadlessWindow* window(int n) {
    return desktop.window("secure-browser-" + std::to_string(n));
  }
  bool settled(int n) {
    return pump_until([&] { return window(n) && window(n)->waiting.empty(); });
  }
  std::size_t checks() {
    std::size_t n = 0;
    for (const auto& r : hub.requests()) n += r["path"] == "/api/v1/secure-browser/check";
    return n;
  }

  varnisk::testing::HubPeer& hub = hub_peer();
};

// A request through the relay with its secret, as a gateway window's view would send it.
std::string through_relay(std::uint16_t port, const std::string& secret) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string head = "GET http://org.test/ HTTP/1.1\r\nProxy-Authorization: " +
                           securebrowser::relay_proxy_authorization(secret) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST_F(SecureBrowserApp, APlainWindowWaitsForTheServersVerdictBeforeTheSiteLoads) {
  const auto opened = open(R"({"url":"https://Org.Test/start","dlp":{"disableClipboard":true,"watermark":true,
      "sessionTimeoutMin":5},"watermarkText":"ACME\n confidential"})");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "null");
  ASSERT_NE(window(1), nullptr);
  const auto& options = window(1)->options;
  EXPECT_EQ(options.title, "Secure Browser — org.test");
  EXPECT_EQ(options.width, 1200);
  EXPECT_EQ(options.min_height, 360);
  ASSERT_TRUE(options.secure);
  EXPECT_EQ(options.secure->data_dir, (folder / "data" / "secure-browser").string());
  EXPECT_FALSE(options.secure->proxy);
  EXPECT_FALSE(options.secure->ephemeral);
  ASSERT_EQ(options.secure->all_frame_scripts.size(), 1u);
  EXPECT_NE(options.secure->all_frame_scripts[0].find(R"({"clipboard":true,"print":false,"uploads":false})"),
            std::string::npos);
  ASSERT_EQ(options.secure->top_frame_scripts.size(), 1u);
  EXPECT_NE(options.secure->top_frame_scripts[0].find(R"("watermark":"ACME confidential")"), std::string::npos);
  EXPECT_NE(options.secure->top_frame_scripts[0].find(R"("timeoutMs":300000)"), std::string::npos);
  EXPECT_TRUE(window(1)->focused);

  ASSERT_TRUE(settled(1));
  EXPECT_EQ(window(1)->url, "https://Org.Test/start");
  // The checking page showed over the window while the server decided.
  EXPECT_EQ(window(1)->covers, std::vector<std::string>{blocked_page_url("checking", "org.test", "")});
  EXPECT_FALSE(window(1)->cover);
  const auto requests = hub.requests();
  const auto check = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r["path"] == "/api/v1/secure-browser/check"; });
  ASSERT_NE(check, requests.end());
  EXPECT_EQ((*check)["authorization"], "Bearer " + kSecureBrowserToken);
  EXPECT_EQ((*check)["x_client"], "desktop");
  EXPECT_EQ((*check)["body"], R"({"url":"https://Org.Test/start"})");

  // A second visit within the minute opens at once; a link to the hub itself never does.
  EXPECT_TRUE(desktop.user_navigate("secure-browser-1", "https://org.test/other"));
  EXPECT_EQ(checks(), 1u);
  EXPECT_FALSE(desktop.user_navigate("secure-browser-1", hub.ip_url() + "/activity"));
}

TEST_F(SecureBrowserApp, ABlockedOrUncheckedSiteNeverLoadsAndShowsTheInformationPage) {
  hub.set_secure_browser_policy({{"hosts", {{"blocked.test", {{"action", "deny"}, {"reason", "r1"}}},
                                            {"gw-only.test", {{"action", "gateway"}}}}}});
  ASSERT_TRUE(open(R"({"url":"https://blocked.test/"})"));
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(window(1)->url, blocked_page_url("blocked", "blocked.test", "r1"));
  ASSERT_TRUE(open(R"({"url":"https://gw-only.test/"})"));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(window(2)->url, blocked_page_url("blocked", "gw-only.test", "gateway_required"));
  EXPECT_EQ(window(2)->covers, std::vector<std::string>{blocked_page_url("checking", "gw-only.test", "")});
  EXPECT_FALSE(window(2)->cover);

  // The server cannot answer: unavailable, in a gateway window too, and nothing is cached.
  hub.set_secure_browser_policy({{"status", 500}});
  ASSERT_TRUE(open(R"({"url":"https://org.test/","gateway":)" + kGateway + "}"));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(window(3)->url, blocked_page_url("unavailable", "org.test", ""));
  EXPECT_TRUE(window(3)->covers.empty());  // a gateway window shows no checking page
  hub.set_secure_browser_policy(core::Json::object());
  EXPECT_FALSE(desktop.user_navigate("secure-browser-3", "https://org.test/"));  // held, asked again
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(window(3)->url, "https://org.test/");
  EXPECT_EQ(checks(), 4u);
}

// A frame is checked as a frame, in both kinds of window: a blocked or unverifiable
// host leaves the frame empty and an undecided one holds it until the server
// answers, while the page, its title and the window stay as they are and no
// checking page covers them.
TEST_F(SecureBrowserApp, FramesAreCheckedAsFramesAndLeaveThePageAsItIs) {
  const core::Json policy = {{"hosts", {{"blocked.test", {{"action", "deny"}, {"reason", "r1"}}}}}};
  for (const bool gateway : {false, true}) {
    SCOPED_TRACE(gateway ? "gateway window" : "plain window");
    const int n = gateway ? 2 : 1;
    const std::string label = "secure-browser-" + std::to_string(n);
    hub.set_secure_browser_policy(policy);
    ASSERT_TRUE(open(gateway ? R"({"url":"https://org.test/","gateway":)" + kGateway + "}"
                             : std::string(R"({"url":"https://org.test/"})")));
    ASSERT_TRUE(settled(n));
    ASSERT_EQ(window(n)->url, "https://org.test/");
    const auto covers = window(n)->covers;
    const auto title = window(n)->title;
    const auto page_as_it_was = [&] {
      EXPECT_EQ(window(n)->url, "https://org.test/");
      EXPECT_EQ(window(n)->title, title);
      EXPECT_EQ(window(n)->covers, covers);
      EXPECT_FALSE(window(n)->cover);
    };

    EXPECT_FALSE(desktop.frame_navigate(label, "https://blocked.test/ad"));
    page_as_it_was();
    ASSERT_TRUE(settled(n));
    page_as_it_was();

    hub.set_secure_browser_policy({{"status", 500}});
    EXPECT_FALSE(desktop.frame_navigate(label, "https://unverified.test/"));
    ASSERT_TRUE(settled(n));
    page_as_it_was();
    EXPECT_TRUE(window(n)->frames.empty());

    hub.set_secure_browser_policy(policy);
    EXPECT_FALSE(desktop.frame_navigate(label, "https://embed.test/player"));
    EXPECT_EQ(window(n)->waiting, std::vector<std::string>{"https://embed.test/player"});
    page_as_it_was();
    ASSERT_TRUE(settled(n));
    EXPECT_EQ(window(n)->frames, std::vector<std::string>{"https://embed.test/player"});
    page_as_it_was();

    // Decided hosts answer frames at once.
    EXPECT_FALSE(desktop.frame_navigate(label, "https://blocked.test/again"));
    EXPECT_TRUE(desktop.frame_navigate(label, "https://embed.test/next"));
    page_as_it_was();
  }
}

TEST_F(SecureBrowserApp, AGatewayWindowUsesTheRelayWithItsSecretAndTeardownCutsItOff) {
  ASSERT_TRUE(open(R"({"url":"https://org.test/","gateway":)" + kGateway + R"(,"dlp":{"privateMode":true}})"));
  ASSERT_NE(window(1), nullptr);
  const auto view = *window(1)->options.secure;
  EXPECT_EQ(view.data_dir, (folder / "data" / "secure-browser-gw").string());
  EXPECT_TRUE(view.ephemeral);
  ASSERT_TRUE(view.proxy);
  EXPECT_EQ(view.proxy_user, "varnisk");
  EXPECT_GE(view.proxy_secret.size(), 32u);
  const auto port = static_cast<std::uint16_t>(std::stoi(view.proxy->substr(view.proxy->rfind(':') + 1)));
  // The relay holds the gateway's credentials: the request goes on to the (unreachable) gateway.
  EXPECT_NE(through_relay(port, view.proxy_secret).find("502 Bad Gateway"), std::string::npos);
  EXPECT_NE(through_relay(port, "guess").find("407 Proxy Authentication Required"), std::string::npos);

  // A second gateway window shares the relay.
  ASSERT_TRUE(open(R"({"url":"https://org.test/","gateway":)" + kGateway + "}"));
  EXPECT_EQ(window(2)->options.secure->proxy, view.proxy);

  ASSERT_TRUE(call("secure_browser_close", "{}"));
  EXPECT_EQ(window(1), nullptr);
  EXPECT_EQ(window(2), nullptr);
  EXPECT_NE(through_relay(port, view.proxy_secret).find("403 Forbidden"), std::string::npos);
  // Fresh credentials while no gateway window is open are dropped.
  ASSERT_TRUE(call("secure_browser_update_credentials", "{\"gateway\":" + kGateway + "}"));
  EXPECT_NE(through_relay(port, view.proxy_secret).find("403 Forbidden"), std::string::npos);
  ASSERT_TRUE(open(R"({"url":"https://org.test/"})"));
  EXPECT_NE(window(3), nullptr);  // the counter only grows
}

TEST_F(SecureBrowserApp, RefusesCallersAndArgumentsItCannotTake) {
  struct Case {
    std::string args;
    std::string page;
    std::string error;
  };
  const std::string long_url = "https://org.test/" + std::string(4097 - 17, 'a');
  const Case cases[] = {
      {R"({"url":"https://org.test/"})", "https://other.test/", "Command secure_browser_open not allowed by ACL"},
      {R"({"url":"https://org.test/"})", "/activity?x", ""},
      {R"({"url":"ftp://org.test/"})", "/activity", "invalid url"},
      {R"({"url":"about:blank"})", "/activity", "invalid url"},
      {R"({"url":"https://u:p@org.test/"})", "/activity", "invalid url"},
      {R"({"url":"https://u@org.test/"})", "/activity", "invalid url"},
      {R"({"url":")" + long_url + R"("})", "/activity", "invalid url"},
      {R"({"url":"https://org.test/","gateway":{"proxyUrl":"http://gw.test:3128","username":"u","password":"p",
          "expiresAt":"2999-01-01T00:00:00Z"}})", "/activity", "invalid proxy scheme"},
      {R"({"url":"https://org.test/","dlp":{"disableScreenshots":true}})", "/activity",
       "content protection unavailable"},
      {R"({"url":"https://org.test/","url":"https://x.test/"})", "/activity",
       "invalid args `args` for command `secure_browser_open`: duplicate field `url`"},
      {R"({"dlp":null})", "/activity", "invalid args `args` for command `secure_browser_open`: missing field `url`"},
  };
  for (const auto& c : cases) {
    auto answer = open(c.args, c.page);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.args;
      continue;
    }
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.args;
  }
  // Only the one good open used a number.
  EXPECT_NE(window(1), nullptr);
  EXPECT_EQ(desktop.labels().size(), 2u);  // main and secure-browser-1
  // The program's own pages pass the tables but are not the server's: refused in the command itself.
  EXPECT_EQ(call("secure_browser_close", "{}", "varnisk://localhost/index.html").error(), "forbidden");
  EXPECT_EQ(call("secure_browser_update_credentials", "{\"gateway\":" + kGateway + "}", "varnisk://localhost/index.html")
                .error(),
            "forbidden");
  // A frame of the server's origin inside the server's page is the server's page; inside another
  // page it is not, and the tables refuse it before the command runs.
  EXPECT_TRUE(call("secure_browser_close", "{}", "/activity", Caller::FrameOfItsOrigin));
  EXPECT_EQ(call("secure_browser_close", "{}", "/activity", Caller::FrameInAnotherOrigin).error(),
            "Command secure_browser_close not allowed by ACL");
}

TEST_F(SecureBrowserApp, DownloadsNewWindowsAndTheIdleLock) {
  desktop.set_downloads_dir((folder / "Downloads").string());
  std::filesystem::create_directories(folder / "Downloads");
  ASSERT_TRUE(open(R"({"url":"https://org.test/","dlp":{"blockDownloads":true}})"));
  ASSERT_TRUE(settled(1));
  ASSERT_TRUE(open(R"({"url":"https://org.test/"})"));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(desktop.start_download("secure-browser-1", "https://org.test/f.pdf", "f.pdf"), "");
  EXPECT_EQ(desktop.start_download("secure-browser-2", "https://org.test/f.pdf", "f.pdf"),
            (folder / "Downloads" / "f.pdf").string());

  desktop.request_new_window("secure-browser-2", "https://org.test/popup");
  EXPECT_EQ(window(2)->url, "https://org.test/popup");  // in place, the host already allowed
  desktop.request_new_window("secure-browser-2", "mailto:a@org.test");
  EXPECT_EQ(window(2)->url, "https://org.test/popup");
  EXPECT_EQ(desktop.labels().size(), 3u);

  // The idle lock's page closes its window; the last window takes the decisions with it.
  desktop.user_navigate("secure-browser-1", blocked_page_url("checking", "org.test", ""));
  EXPECT_NE(window(1), nullptr);
  desktop.user_navigate("secure-browser-1", blocked_page_url("locked", "", "timeout"));
  EXPECT_EQ(window(1), nullptr);
  desktop.user_close("secure-browser-2");
  ASSERT_TRUE(open(R"({"url":"https://org.test/"})"));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(checks(), 2u);  // asked again after the cache was emptied
}

}  // namespace
}  // namespace varnisk::app
