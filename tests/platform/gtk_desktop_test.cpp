// The real desktop backend, end to end: WebKitGTK windows, the local scheme and
// the page-command bridge. Runs only where a display is there (the desktop
// check runs it under Xvfb); elsewhere it skips.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gtk/gtk_desktop.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/command_gate.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "support/state_fixture.h"
#include "platform/gtk/gtk_main_loop.h"
#include "shell/download_names.h"
#include "support/temp_folder.h"

namespace varnisk::platform::gtk {
namespace {

// A loopback HTTP server for pages of another origin.
class PageServer {
 public:
  // Pages by path; "extra headers\n\nbody" gives a page its own headers.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (true) {
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // WebKit opens speculative connections that never send a request.
      timeval limit{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[4096];
      const ssize_t n = ::recv(peer, buffer, sizeof buffer - 1, 0);
      std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      auto it = pages_.find(path);
      std::string body = it == pages_.end() ? "" : it->second;
      std::string headers = "Content-Type: text/html\r\n";
      if (const auto split = body.find("\n\n"); split != std::string::npos && body.starts_with("Content-")) {
        headers = body.substr(0, split) + "\r\n";
        body = body.substr(split + 2);
      }
      const std::string response = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                   "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
      ::send(peer, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // Runs the GTK loop until `done` holds or 30 s passed.
  bool spin_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::optional<std::string> eval(GtkDesktop& desktop, const std::string& label, const std::string& script) {
    std::optional<Result<std::string>> out;
    EXPECT_TRUE(desktop.evaluate_script(label, script, [&](Result<std::string> r) { out = std::move(r); }));
    if (!spin_until([&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
    return out->value();
  }

  // Waits until the script's value equals `expected`; returns the last value.
  std::string wait_for_value(GtkDesktop& desktop, const std::string& label, const std::string& script,
                             const std::string& expected) {
    std::string last;
    spin_until([&] {
      last = eval(desktop, label, script).value_or("");
      return last == expected;
    });
    return last;
  }

  GtkDesktopOptions options() {
    GtkDesktopOptions out;
    out.data_dir = (temp_ / "data").string();
    out.cache_dir = (temp_ / "cache").string();
    out.page_scripts = context_.page_api_scripts;
    return out;
  }
  // The program's page table, with extra test pages in front.
  PageSource pages(std::map<std::string, std::string> extra = {}) {
    return [this, extra](const std::string& path) -> std::optional<LocalPage> {
      if (auto it = extra.find(path); it != extra.end()) return LocalPage{"text/html", it->second};
      auto served = context_.pages.serve(path);
      if (!served) return std::nullopt;
      return LocalPage{served->content_type, served->body};
    };
  }

  varnisk::testing::TempFolder temp_;
  config::AppContext context_ = *config::build_app_context(config::PageTable(config::embedded_pages()));
};

TEST_F(GtkDesktopTest, CommandsAreAdmittedByTheCallersRealOrigin) {
  PageServer other({
      {"/top.html",
       "<body><script>window.__varnisk.invoke('get_settings').then("
       "() => document.body.dataset.settings = 'ok', (e) => document.body.dataset.settings = 'failed: ' + e);"
       "</script></body>"},
      {"/child.html",
       "<body><script>window.__varnisk.invoke('get_settings').then("
       "() => parent.postMessage('child ok', '*'), (e) => parent.postMessage('child failed: ' + e, '*'));"
       "</script></body>"},
  });
  const std::string frame_page =
      "<body><script>addEventListener('message', (e) => { if (typeof e.data === 'string') "
      "document.body.dataset.child = e.data; });</script><iframe src='" + other.origin() +
      "/child.html'></iframe></body>";

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages({{"/frame.html", frame_page}}), options());
  auto state = varnisk::testing::make_state(temp_);
  auto capabilities = config::CapabilityStore::create(context_.capabilities);
  ASSERT_TRUE(capabilities);
  core::AsyncRuntime runtime(1, 1);
  commands::Dispatcher dispatcher(runtime);
  dispatcher.register_command("get_settings", [](const commands::CommandCall&) -> commands::Answer {
    return commands::AnswerJson{{"version", "9.9.9"}, {"server", nullptr}, {"locked", false}};
  });
  auto gate = commands::make_command_gate(**capabilities, dispatcher, *state);
  std::vector<CommandCall> calls;
  desktop.set_command_handler([&](const CommandCall& call, CommandReply reply) {
    calls.push_back(call);
    gate(call, std::move(reply));
  });

  WindowOptions main;
  main.label = "main";
  main.url = "varnisk://localhost/index.html";
  main.title = "Varnisk Hub";
  ASSERT_TRUE(desktop.create_window(main, {}));
  // The connect page asks get_settings at load and shows the version it got.
  EXPECT_EQ(wait_for_value(desktop, "main", "document.body.innerText.includes('9.9.9')", "true"), "true");
  // The page cannot reach the program's handler around the bridge.
  EXPECT_EQ(eval(desktop, "main",
                 "typeof (window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers.varniskBridge)"),
            "\"undefined\"");

  WindowOptions remote = main;
  remote.label = "w1";
  remote.url = other.origin() + "/top.html";
  ASSERT_TRUE(desktop.create_window(remote, {}));
  EXPECT_EQ(wait_for_value(desktop, "w1", "document.body && document.body.dataset.settings",
                           "\"failed: Command get_settings not allowed by ACL\""),
            "\"failed: Command get_settings not allowed by ACL\"");

  WindowOptions framed = main;
  framed.label = "w2";
  framed.url = "varnisk://localhost/frame.html";
  ASSERT_TRUE(desktop.create_window(framed, {}));
  EXPECT_EQ(wait_for_value(desktop, "w2", "document.body && document.body.dataset.child",
                           "\"child failed: Command get_settings not allowed by ACL\""),
            "\"child failed: Command get_settings not allowed by ACL\"");

  // What our side saw of each caller.
  bool saw_local = false, saw_remote = false, saw_frame = false;
  for (const auto& call : calls) {
    if (call.label == "main" && call.origin == "varnisk://localhost" && call.top_frame &&
        call.frame_url == "varnisk://localhost/index.html") {
      saw_local = true;
    }
    if (call.label == "w1" && call.origin == other.origin() && call.top_frame) saw_remote = true;
    if (call.label == "w2" && call.origin == other.origin() && !call.top_frame && call.frame_url.empty()) {
      saw_frame = true;
    }
  }
  EXPECT_TRUE(saw_local);
  EXPECT_TRUE(saw_remote);
  EXPECT_TRUE(saw_frame);
}

TEST_F(GtkDesktopTest, NavigationPopupsLoadsAndCloseRequests) {
  PageServer other({{"/a.html", "<body><a id='x' href='/b.html'>b</a></body>"}, {"/b.html", "<body>b</body>"}});
  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());

  std::vector<std::string> navigations, popups, finished;
  WindowHandlers handlers;
  handlers.navigation = [&](const std::string& url, bool) {
    navigations.push_back(url);
    return url.find("/b.html") == std::string::npos;  // b is refused
  };
  handlers.new_window = [&](const std::string& url) { popups.push_back(url); };
  handlers.page_load = [&](const std::string& url, PageLoad kind) {
    if (kind == PageLoad::Finished) finished.push_back(url);
  };
  std::vector<WindowEvent> events;
  desktop.set_window_event_handler([&](const WindowEvent& e) {
    events.push_back(e);
    return e.kind != WindowEventKind::CloseRequested;  // refuse the first close below
  });

  WindowOptions w;
  w.label = "main";
  w.url = other.origin() + "/a.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
  EXPECT_EQ(finished.front(), other.origin() + "/a.html");

  ASSERT_TRUE(eval(desktop, "main", "document.getElementById('x').click(); 1"));
  ASSERT_TRUE(spin_until([&] { return navigations.size() >= 2; }));
  EXPECT_EQ(desktop.current_url("main").value_or(""), other.origin() + "/a.html");

  ASSERT_TRUE(eval(desktop, "main", "window.open('" + other.origin() + "/b.html?popup'); 1"));
  ASSERT_TRUE(spin_until([&] { return !popups.empty(); }));
  EXPECT_EQ(popups.front(), other.origin() + "/b.html?popup");

  ASSERT_TRUE(desktop.close("main"));
  ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
  EXPECT_TRUE(desktop.has_window("main"));  // the close was refused
  ASSERT_TRUE(desktop.destroy("main"));
  EXPECT_FALSE(desktop.has_window("main"));
  EXPECT_EQ(events.back().kind, WindowEventKind::Destroyed);
}

TEST_F(GtkDesktopTest, DownloadsGoToTheNameWeCreatedAndNeverReplaceAFile) {
  PageServer other(std::map<std::string, std::string>{{"/report", "Content-Type: text/plain\nContent-Disposition: attachment; filename=\"report Q3.txt\""
                                "\n\nfresh bytes"}});
  const auto downloads = temp_ / "Downloads";
  std::filesystem::create_directories(downloads);
  varnisk::testing::TempFolder::write(downloads / "report Q3.txt", "keep");

  GtkMainLoop loop;
  GtkDesktop desktop(loop, pages(), options());
  std::optional<std::pair<std::optional<std::string>, bool>> finished;
  WindowHandlers handlers;
  handlers.download_requested = [&](const std::string& source, const std::string& proposed) {
    const auto name = shell::clean_download_name(shell::download_file_name(proposed, source));
    auto path = shell::reserve_download_path(downloads.string(), name);
    return path ? DownloadTarget{DownloadTarget::Kind::Path, *path} : DownloadTarget{DownloadTarget::Kind::Cancel, {}};
  };
  handlers.download_finished = [&](const std::string&, const std::optional<std::string>& path, bool ok) {
    finished.emplace(path, ok);
  };
  WindowOptions w;
  w.label = "main";
  w.url = "varnisk://localhost/index.html";
  ASSERT_TRUE(desktop.create_window(w, std::move(handlers)));
  ASSERT_TRUE(desktop.navigate("main", other.origin() + "/report"));
  ASSERT_TRUE(spin_until([&] { return finished.has_value(); }));
  EXPECT_TRUE(finished->second);
  EXPECT_EQ(finished->first.value_or(""), (downloads / "report Q3 (1).txt").string());
  EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / "report Q3 (1).txt"), "fresh bytes");
  EXPECT_EQ(varnisk::testing::TempFolder::read(downloads / "report Q3.txt"), "keep");
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
