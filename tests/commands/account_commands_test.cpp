/*
 * Exercises the account commands as a page would call them, through a real dispatcher, State and
 * session control on a temporary folder, mostly against a local hub peer. Rig builds one run of
 * the program; its fakes stand at the edges and write what they are asked to do into World under a
 * mutex, where the tests read it back. Folder, keyring and World outlive Rig::start(), so calling
 * it again acts as a restart. Seeds such as the settings, policy and keyring must be set before
 * start(), changes to the context after it. Answers are compared as text: "null" for success
 * without a value, otherwise JSON or the bare error.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <future>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "commands/account_commands.h"
#include "core/short_hash.h"
#include "core/url.h"
#include "net/net_config.h"
#include "platform/credential_store.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_opener.h"
#include "shell/app_shell.h"
#include "support/bounded_wait.h"
#include "support/held_keyring.h"
#include "support/hub_peer.h"
#include "support/seam_fakes.h"
#include "support/temp_folder.h"
#include "support/command_call.h"

using namespace varnisk;
using commands::Answer;
using commands::AnswerJson;

namespace {

// Both tokens must pass link_session's own check, which refuses 19 and 513 characters as well as
// dots, spaces and non-ASCII letters; the underscore is allowed.
const std::string kToken = "tok_AAAAAAAAAAAAAAAAAAAA";
const std::string kToken2 = "tok_BBBBBBBBBBBBBBBBBBBB";
// The program's own page as the caller. set_server is accepted from here, while link_session
// answers "forbidden"; it is also where the main window ends up once no account is left.
const std::string kLocalPage = core::local_page_url("/index.html");

// What the account road did to the world outside the State: the main window, the
// tray, the sync loops and the connection tasks, as the shell would see them.
struct World {
  // Guards the fields below: hooks may run on the runtime's threads while the test's thread reads.
  std::mutex mutex;
  // Empty until a hook sets it, so a test's first call has to name its page.
  std::string main_url;
  std::vector<std::string> capabilities;
  std::vector<std::string> sync_starts;
  int sync_stops = 0;
  // One entry for each session whose connection was started, over all runs of the Rig. The shared
  // pointers keep ended sessions alive, so the list counts starts, not what runs now.
  std::vector<std::shared_ptr<session::AccountSession>> connections;
  std::vector<std::vector<std::filesystem::path>> opened_files;
  std::vector<std::filesystem::path> pending_files;  // the shell's office files waiting for a sign-in

  // Runs f under the lock and returns its result by value, so a reader gets a copy and no
  // reference into guarded data. f must not call with() again, because the mutex is not recursive.
  template <typename F>
  auto with(F f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

// One machine with the program on it. The seeds, fakes and World stay for the Rig's whole life;
// the pointers from state to context are null until start() and are replaced by each further
// start().
struct Rig {
  varnisk::testing::TempFolder folder;
  state::Managed managed;
  state::Settings settings;
  std::shared_ptr<platform::SecretKeyring> keyring = platform::make_memory_keyring();
  std::shared_ptr<World> world = std::make_shared<World>();
  varnisk::testing::FakeMainWindow main_window;
  varnisk::testing::FakeSyncControl sync;
  varnisk::testing::FakeTrayRefresh tray;
  varnisk::testing::FakeOfficeFiles office_files;
  varnisk::testing::FakeSecureBrowserWindows secure_browser;
  varnisk::testing::FakeEventConnections connections;
  varnisk::testing::FakeServerPages server_pages;
  varnisk::testing::FakeStartAtSignIn autostart;
  varnisk::testing::FakeDeviceName device_name;
  varnisk::testing::FakeTokenPresence token_presence;
  varnisk::testing::FakeBrandLogos brand_logos;
  notify::NotificationCenter notices{0, true};
  std::unique_ptr<state::State> state;
  std::unique_ptr<core::AsyncRuntime> runtime;
  std::unique_ptr<session::SessionControl> sessions;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<commands::AccountContext> context;

  // A process start: everything but the files and the keyring is new.
  void start() {
    // The previous run has to be gone before its State is replaced, since its sessions and context
    // refer to that State. On the first start every pointer is null and this does nothing.
    stop();
    state::StateInit init;
    init.settings = state::load_settings(folder / "config" / "settings.json");
    // The seed counts only while the file gives plain defaults. Once a command has saved a server,
    // the next start() reads that from the file and rig.settings no longer matters, which is how
    // the restart tests prove that something was saved.
    if (init.settings == state::Settings{}) init.settings = settings;
    init.managed = managed;
    init.settings_path = folder / "config" / "settings.json";
    init.data_dir = folder / "data";
    init.log_dir = folder / "data" / "logs";
    // A new store over the same keyring: tokens survive a restart, and a test that brings its own
    // keyring must assign it before start().
    init.secrets = platform::make_credential_store(keyring, folder / "config");
    init.net = std::make_shared<net::NetConfig>(net::NetConfig{net::make_user_agent("1.1.12", "test"), {}, {}, {}, {}});
    state = std::make_unique<state::State>(std::move(init));
    runtime = std::make_unique<core::AsyncRuntime>(2, 2);
    // The hooks hold World through a copied shared pointer, so one that runs on another thread
    // doesn't depend on the Rig for it.
    connections.on_start = [w = world](auto s) { w->with([&](World& x) { x.connections.push_back(s); }); };
    sync.on_start = [w = world](auto, const std::string& server) {
      w->with([&](World& x) { x.sync_starts.push_back(server); });
    };
    sync.on_stop = [w = world] { w->with([](World& x) { ++x.sync_stops; }); };
    sessions = std::make_unique<session::SessionControl>(*state, session::state_client_factory(*state), sync, tray,
                                                         connections);
    // This hook gets only a path and joins it to the server in effect at that moment, so main_url
    // also shows whether the server was changed before the navigation. Without a server just the
    // path is recorded.
    main_window.on_navigate = [this](const std::string& path) {
      const auto server = state::server_base_url(*state).value_or("");
      world->with([&](World& x) { x.main_url = server + path; });
    };
    main_window.on_load_url = [w = world](const std::string& url) { w->with([&](World& x) { x.main_url = url; }); };
    // The page name comes without its leading slash: "index.html?add=1" is recorded as the local
    // address of "/index.html?add=1".
    main_window.on_show_local_page = [w = world](const std::string& page) {
      w->with([&](World& x) { x.main_url = core::local_page_url("/" + page); });
    };
    server_pages.on_admit = [w = world](const std::string& s) {
      w->with([&](World& x) { x.capabilities.push_back(s); });
    };
    office_files.on_open = [w = world](auto files) { w->with([&](World& x) { x.opened_files.push_back(files); }); };
    // Taking the list empties it under the same lock, so files waiting for a sign-in can be handed
    // out only once.
    office_files.on_take_pending = [w = world] {
      return w->with([](World& x) { return std::exchange(x.pending_files, {}); });
    };
    // Gives the same three bytes for whichever server is asked about, so a view that has a server
    // can show a logo without any download.
    brand_logos.on_cached_logo = [](const std::string&) { return std::optional<std::vector<std::uint8_t>>({1, 2, 3}); };
    // The commands are registered with this same shared object, so a test can change probe or arch
    // through rig.context after start() and the next call follows it. A further start() drops such
    // changes.
    context = std::make_shared<commands::AccountContext>(
        commands::AccountContext{*state, *sessions, *runtime, main_window, sync, tray, office_files, secure_browser,
                                 notices, server_pages, autostart, device_name, token_presence, brand_logos,
                                 "1.1.12", "x86_64", {}, {}});
    dispatcher = std::make_unique<commands::Dispatcher>(*runtime);
    commands::register_account_commands(*dispatcher, context);
    // Comes last because it may start a session at once, and the hooks above must already be in
    // place to record it.
    sessions->resume_active_session();
  }

  // Ends the session while everything it uses still exists, then drops the runtime ahead of the
  // objects its tasks work on. The State goes last because the context and the session control
  // refer to it. A second call finds only null pointers and changes nothing.
  void stop() {
    if (sessions) sessions->stop_account_session();
    runtime.reset();
    dispatcher.reset();
    context.reset();
    sessions.reset();
    state.reset();
  }

  // Needed for the order: left to the members' own destruction, the context, dispatcher and
  // sessions would go before the runtime, and nobody would have stopped the running session.
  ~Rig() { stop(); }

  // One page call from the main window's current page; the answer as text.
  std::string call(const std::string& name, core::Json args = core::Json::object(), std::string page = "") {
    // Without a page the call comes from wherever the last command left the main window, so the
    // origin checks see what a user's page would give them.
    if (page.empty()) page = main_url();
    const auto answer = varnisk::testing::call_command(*dispatcher, {name, std::move(args), "main", page, {}});
    if (!answer && answer.error() == varnisk::testing::kNoBody) return "not found";
    // Success is dumped as JSON, so a string would carry quotes, while an error is returned bare.
    return answer ? answer->dump() : answer.error();
  }

  std::string main_url() { return world->with([](World& x) { return x.main_url; }); }
  // Asks the credential store directly, past the commands, so it shows what is really stored;
  // nullopt when there is no token.
  std::optional<std::string> stored_token(const std::string& server) { return state->secrets->secret_get(server); }
  // Null when no session runs. The copy keeps its session readable even after a switch has
  // replaced it.
  std::shared_ptr<session::AccountSession> running() { return sessions->slot().running.copy(); }
  // The servers in the order of the settings, copied out while the settings are locked.
  std::vector<std::string> account_servers() {
    return state->settings.with([](const state::Settings& s) {
      std::vector<std::string> out;
      for (const auto& a : s.accounts) out.push_back(a.server);
      return out;
    });
  }
};

// The organisation name carries outer spaces and a line break on purpose: "  Acme\n Corp " has to
// be stored as "Acme Corp".
core::Json link_args(const std::string& token, const std::string& user_id) {
  return {{"token", token}, {"userId", user_id}, {"orgName", "  Acme\n Corp "}};
}

// Port 0 lets the system pick a free port. The acceptor closes when the function returns, so the
// address is well formed but nothing is left listening on it, which makes a connection fail
// quickly.
std::string closed_loopback_address() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

}  // namespace

// One long life of two accounts on one Rig: each step starts from what the step before left
// behind, so the order of the blocks matters.
TEST(AccountRoad, ConnectLinkResumeSwitchUnlinkAndRemove) {
  varnisk::testing::HubPeer hub;
  hub.add_token(kToken, "u-1", "Ayşe Yılmaz");
  // The empty name is deliberate; it is looked at again once the second account is linked.
  hub.add_token(kToken2, "u-2", "");
  Rig rig;
  rig.start();
  // Both addresses lead to the same peer, but accounts are told apart by address, so one fixture
  // serves as two servers and logs the requests of both.
  const std::string first = hub.localhost_url();
  const std::string second = hub.ip_url();

  // The connect page gives the address as typed; the main window moves to "/activity".
  EXPECT_EQ(rig.call("set_server", {{"url", "  HTTP://LocalHost:" + std::to_string(hub.port()) + "/x?y "}},
                     kLocalPage),
            "null");
  // The typed address was normalised: outer spaces, path and query are dropped and scheme and host
  // are lower-cased, while the port stays, because it is not the scheme's default.
  EXPECT_EQ(rig.main_url(), first + "/activity");
  EXPECT_EQ(rig.account_servers(), std::vector<std::string>{first});
  EXPECT_EQ(rig.running(), nullptr);  // nothing stored yet

  // The web application links its session from that page.
  rig.world->with([](World& x) { x.pending_files = {"/tmp/a.docx"}; });
  // No page is given, so the call comes from the server's own "/activity", the origin that
  // link_session demands.
  EXPECT_EQ(rig.call("link_session", link_args(kToken, "u-1")), "null");
  EXPECT_EQ(rig.stored_token(first), kToken);
  ASSERT_NE(rig.running(), nullptr);
  // The file name is made from a hash of the server's address, so two accounts never share a
  // cursor.
  EXPECT_EQ(rig.running()->cursor_path.filename(), "cursor-" + core::short_sha256_hex(first) + ".json");
  EXPECT_EQ(rig.running()->generation, 1u);
  // Comparing the whole list also proves that the token was checked with exactly one request.
  EXPECT_EQ(hub.requests_to("/api/v1/me"), std::vector<std::string>{"GET /api/v1/me Bearer " + kToken + " desktop"});
  // Counts batches, not files: the waiting list was handed over in one call.
  EXPECT_EQ(rig.world->with([](World& w) { return w.opened_files.size(); }), 1u);
  EXPECT_TRUE(rig.world->with([](World& x) { return x.pending_files.empty(); }));
  const auto account = rig.state->settings.copy().accounts.at(0);
  EXPECT_EQ(account.user_id, "u-1");
  EXPECT_EQ(account.user_name, "Ayşe Yılmaz");
  EXPECT_EQ(account.org_name, "Acme Corp");

  // A restart resumes the account from the stored token and settings.
  rig.start();
  // No wait is needed here: the resume inside start() has put the session in place before it
  // returns, unlike the one after a switch.
  ASSERT_NE(rig.running(), nullptr);
  EXPECT_EQ(rig.running()->hub.base, first);
  EXPECT_EQ(rig.running()->user_id, "u-1");

  // A second account: added from the connect page, linked, then switched back and forth.
  EXPECT_EQ(rig.call("add_account"), "null");
  EXPECT_EQ(rig.main_url(), core::local_page_url("/index.html?add=1"));
  EXPECT_EQ(rig.call("set_server", {{"url", second}}, kLocalPage), "null");
  EXPECT_EQ(rig.running(), nullptr);  // the first account's session stopped, the second has no token
  EXPECT_EQ(rig.call("link_session", link_args(kToken2, "u-2")), "null");
  EXPECT_EQ(rig.running()->hub.base, second);
  // The server's empty name is kept as no name at all, so the views can give null.
  EXPECT_EQ(rig.state->settings.copy().accounts.at(1).user_name, std::nullopt);

  // Without a scheme the address reads as https, which no account has.
  EXPECT_EQ(rig.call("switch_account", {{"server", "localhost:" + std::to_string(hub.port())}}), "unknown");
  EXPECT_EQ(rig.call("switch_account", {{"server", first}}), "null");
  EXPECT_EQ(rig.main_url(), core::local_page_url("/splash.html"));
  // The session resumes once its token was looked up, off the calling thread.
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return rig.running() != nullptr; }));
  EXPECT_EQ(rig.running()->hub.base, first);
  EXPECT_EQ(rig.call("switch_account", {{"server", "https://other.example"}}), "unknown");

  // Unlinking ends the session at the server and forgets the token, not the account.
  EXPECT_EQ(rig.call("unlink_session", core::Json::object(), first + "/settings"), "null");
  EXPECT_EQ(rig.running(), nullptr);
  EXPECT_EQ(rig.stored_token(first), std::nullopt);
  // The peer's log covers the whole test, so only the newest logout is looked at. It must carry
  // the token that has just been forgotten locally.
  EXPECT_EQ(hub.requests_to("/api/v1/auth/logout").back(), "POST /api/v1/auth/logout Bearer " + kToken + " desktop");
  EXPECT_EQ(rig.account_servers().size(), 2u);

  // Removing the active account moves to the other one; removing that leaves the connect page.
  EXPECT_EQ(rig.call("remove_account", {{"server", first}}), "null");
  EXPECT_EQ(rig.account_servers(), std::vector<std::string>{second});
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return rig.running() != nullptr; }));
  EXPECT_EQ(rig.running()->hub.base, second);
  EXPECT_EQ(rig.main_url(), core::local_page_url("/splash.html"));
  // The trailing slash is normalised away before the look-up; compared as typed, the address would
  // match no account.
  EXPECT_EQ(rig.call("remove_account", {{"server", second + "/"}}), "null");
  EXPECT_EQ(rig.account_servers(), std::vector<std::string>{});
  EXPECT_EQ(rig.running(), nullptr);
  EXPECT_EQ(rig.stored_token(second), std::nullopt);
  EXPECT_EQ(rig.main_url(), kLocalPage);
  // Reads the file again instead of the State in memory, to show that the removal was saved.
  EXPECT_EQ(state::load_settings(rig.folder / "config" / "settings.json").server, std::nullopt);
  for (const auto& entry : std::filesystem::directory_iterator(rig.folder / "config")) {
    // rfind with position 0 can match only at the start of the name, so npos means the file does
    // not begin with "token-". No token may be left as a file beside the settings.
    EXPECT_EQ(entry.path().filename().string().rfind("token-", 0), std::string::npos) << entry.path();
  }
}

// A switch answers before the keyring does: the new account's token is looked up on the
// blocking pool, and a look-up that answers only after the next switch starts nothing.
TEST(AccountRoad, ATokenLookUpThatAnswersAfterTheNextSwitchStartsNothing) {
  // Look-ups for b are held back until release(), while those for a are answered at once. That
  // lets the test place b's answer exactly after the second switch.
  auto keyring =
      std::make_shared<varnisk::testing::HeldKeyring>(std::set<std::string, std::less<>>{"https://b.example"});
  keyring->store("https://a.example", kToken);
  keyring->store("https://b.example", kToken2);
  Rig rig;
  rig.keyring = keyring;
  rig.settings.accounts = {{"https://a.example", "u-1", {}, {}}, {"https://b.example", "u-2", {}, {}}};
  rig.settings.server = "https://a.example";
  rig.start();
  ASSERT_NE(rig.running(), nullptr);

  EXPECT_EQ(rig.call("switch_account", {{"server", "https://b.example"}}, kLocalPage), "null");
  // The token of a was already read by start(), yet this is still 0: the counters cover only the
  // held look-ups.
  EXPECT_EQ(keyring->answered(), 0) << "the switch waited for the keyring";
  EXPECT_EQ(rig.running(), nullptr);
  EXPECT_EQ(rig.main_url(), core::local_page_url("/splash.html"));
  // Makes sure b's look-up is under way before switching back. Otherwise the second switch could
  // overtake it and there would be no late answer to test.
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return keyring->calls() == 1; }));

  EXPECT_EQ(rig.call("switch_account", {{"server", "https://a.example"}}, kLocalPage), "null");
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return rig.running() != nullptr; }));
  const auto resumed = rig.running();
  EXPECT_EQ(resumed->hub.base, "https://a.example");
  // b's token comes back now; once every blocking task has ended, a's session still runs.
  keyring->release();
  // Stopping the runtime waits for its tasks, so whatever b's answer sets off has happened before
  // the checks below. Without it they could pass merely by coming too early.
  rig.runtime->stop();
  EXPECT_EQ(keyring->answered(), 1);
  ASSERT_NE(rig.running(), nullptr);
  EXPECT_EQ(rig.running()->hub.base, "https://a.example");
  // The same generation means that a's session is the very one from before, not a second one
  // started for the same server.
  EXPECT_EQ(rig.running()->generation, resumed->generation);
  // Two starts, both for a: the one in start() and the one after switching back. A third would be
  // b's.
  EXPECT_EQ(rig.world->with([](World& w) { return w.connections.size(); }), 2u);
}

TEST(AccountRoad, LinkSessionRefusesBeforeAnythingIsStored) {
  varnisk::testing::HubPeer hub;
  hub.add_token(kToken, "u-1", "A");
  hub.add_token(kToken2, "u-2", "B");
  Rig rig;
  rig.settings.server = hub.ip_url();
  rig.start();
  const std::string page = hub.ip_url() + "/activity";
  const std::string other_origin = "http://127.0.0.1:1/activity";
  // The three scripted answers are used up in order by the first rows that get as far as the
  // server. The seven rows before them are refused locally and must send nothing, so the rows
  // cannot be reordered freely. After these three the peer answers from its tokens again.
  hub.script("/api/v1/me", 500, std::string(300, 'e'));
  hub.script("/api/v1/me", 200, R"({"nouser":1})");
  hub.script("/api/v1/me", 200, R"({"user":{"id":7}})");
  // The length limits show in the rows: 19 and 513 characters are refused locally, while 20 reach
  // the server and get "unauthorized". An error body is cut, here from 300 to 200 characters. User
  // ids are compared with case, so "U-1" is not "u-1".
  struct Case {
    core::Json args;
    std::string page;
    std::string expected;
  } cases[] = {
      {link_args(kToken, "u-1"), kLocalPage, "forbidden"},
      {link_args(kToken, "u-1"), other_origin, "forbidden"},
      {link_args(std::string(19, 'a'), "u-1"), page, "invalid token"},
      {link_args(std::string(513, 'a'), "u-1"), page, "invalid token"},
      {link_args("tok.AAAAAAAAAAAAAAAAAAAAA", "u-1"), page, "invalid token"},
      {link_args("tok AAAAAAAAAAAAAAAAAAAAA", "u-1"), page, "invalid token"},
      {link_args("tokçAAAAAAAAAAAAAAAAAAAAA", "u-1"), page, "invalid token"},
      {link_args(kToken, "u-1"), page, "http 500: " + std::string(200, 'e')},
      {link_args(kToken, "u-1"), page, "invalid: missing field `user`"},
      {link_args(kToken, "u-1"), page, "invalid: `id` is not a string"},
      {link_args(std::string(20, 'z'), "u-1"), page, "unauthorized"},
      {link_args(kToken, "U-1"), page, "user mismatch"},
      {{{"userId", "u-1"}}, page, "invalid args `token` for command `link_session`: command link_session missing required key token"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.call("link_session", c.args, c.page), c.expected) << c.args.dump();
  // One check after the loop is enough: a token stored by any of the refused rows would still be
  // here.
  EXPECT_EQ(rig.stored_token(hub.ip_url()), std::nullopt);
  EXPECT_EQ(rig.running(), nullptr);

  // Same token twice: no logout; a new token: one logout with the old one.
  EXPECT_EQ(rig.call("link_session", link_args(kToken, "u-1"), page), "null");
  EXPECT_EQ(rig.call("link_session", link_args(kToken, "u-1"), page), "null");
  EXPECT_EQ(hub.requests_to("/api/v1/auth/logout").size(), 0u);
  EXPECT_EQ(rig.call("link_session", link_args(kToken2, "u-2"), page), "null");
  // The logout of the replaced token runs detached: wait (bounded) until the peer saw it.
  varnisk::testing::wait_until([&] { return !hub.requests_to("/api/v1/auth/logout").empty(); });
  // Only the replaced token is ended at the server; a logout carrying the new one would close the
  // session just linked.
  EXPECT_EQ(hub.requests_to("/api/v1/auth/logout"),
            std::vector<std::string>{"POST /api/v1/auth/logout Bearer " + kToken + " desktop"});
  EXPECT_EQ(rig.stored_token(hub.ip_url()), kToken2);
}

TEST(AccountRoad, SetServerAndSwitchRefusals) {
  Rig rig;
  rig.settings.accounts = {{"https://a.example", {}, {}, {}}};
  rig.settings.server = "https://a.example";
  rig.start();
  // Replaces the reachability probe with one that succeeds, so the refusals in the table come from
  // the address checks and not from the network.
  rig.context->probe = [](const std::string&) -> Status { return {}; };
  // Plain http is refused for an ordinary host, though the peer's loopback addresses are accepted
  // with it in other tests. A user name in the address and other schemes are "invalid", and blanks
  // alone count as empty.
  struct Case {
    std::string command;
    std::string argument;
    std::string expected;
  } cases[] = {
      {"set_server", "", "empty"},
      {"set_server", " \t", "empty"},
      {"set_server", "http://hub.example", "https-required"},
      {"set_server", "ftp://hub.example", "invalid"},
      {"set_server", "https://u@hub.example", "invalid"},
      {"switch_account", "", "empty"},
      {"switch_account", "https://b.example", "unknown"},
  };
  for (const auto& c : cases) {
    const std::string key = c.command == "set_server" ? "url" : "server";
    EXPECT_EQ(rig.call(c.command, {{key, c.argument}}, kLocalPage), c.expected) << c.command << " " << c.argument;
  }
  // With no probe set the command tries the address for real, and nothing listens on this one.
  rig.context->probe = {};
  EXPECT_EQ(rig.call("set_server", {{"url", closed_loopback_address()}}, kLocalPage), "unreachable");
  // Covers all the refusals above at once: had one of them been saved, the server or the number of
  // accounts would differ.
  EXPECT_EQ(rig.state->settings.copy().server, "https://a.example");
  EXPECT_EQ(rig.account_servers().size(), 1u);
}

TEST(AccountRoad, PolicyRulesForServersAndAccounts) {
  struct Case {
    const char* what;
    std::optional<std::string> policy_server;
    bool lock = false;
    bool single_account = false;
    std::string command;
    std::string argument;
    std::string expected;
  } cases[] = {
      {"locked policy, any input", "https://locked.example", true, false, "set_server", "", "locked"},
      {"locked policy, its own server", "https://locked.example", true, false, "set_server", "https://locked.example", "locked"},
      {"policy server without lock: the user may still choose", "https://policy.example", false, false, "set_server", "https://a.example", "null"},
      {"policy server without lock: switching", "https://policy.example", false, false, "switch_account", "https://a.example", "null"},
      {"locked policy: switching", "https://locked.example", true, false, "switch_account", "https://a.example", "locked"},
      {"lock without a policy server", std::nullopt, true, false, "set_server", "https://b.example", "null"},
      {"single account: new address", std::nullopt, false, true, "set_server", "https://b.example", "locked"},
      {"single account: known address", std::nullopt, false, true, "set_server", "a.example", "null"},
      {"single account: add", std::nullopt, false, true, "add_account", "", "locked"},
      {"locked policy: add", "https://locked.example", true, false, "add_account", "", "locked"},
  };
  for (const auto& c : cases) {
    // Each row needs its own Rig, since the policy is taken over in start() and the rows that
    // succeed change the settings.
    Rig rig;
    rig.managed.server = c.policy_server;
    rig.managed.lock_server = c.lock;
    rig.managed.disable_multi_account = c.single_account;
    rig.settings.accounts = {{"https://a.example", {}, {}, {}}};
    rig.settings.server = "https://a.example";
    rig.start();
    // Has to follow start(), which builds a new context; the example hosts could not be reached
    // for real.
    rig.context->probe = [](const std::string&) -> Status { return {}; };
    const core::Json args = c.command == "set_server"       ? core::Json{{"url", c.argument}}
                            : c.command == "switch_account" ? core::Json{{"server", c.argument}}
                                                            : core::Json::object();
    EXPECT_EQ(rig.call(c.command, args, kLocalPage), c.expected) << c.what;
    // This looks at the user's saved choice, which a refusal must leave alone. The server in
    // effect can be another one, as a locking policy overrides it.
    if (c.expected != "null") {
      EXPECT_EQ(rig.state->settings.copy().server, "https://a.example") << c.what;
    }
  }
}

TEST(AccountRoad, AnUnlockedPolicyServerIsTheDefaultUntilTheUserChoosesAnother) {
  varnisk::testing::HubPeer hub;
  hub.add_token(kToken, "u-1", "A");
  const std::string policy = hub.ip_url();
  const std::string chosen = hub.localhost_url();
  Rig rig;
  rig.managed.server = policy;
  rig.start();
  // Nothing is saved yet, so the policy's server is in effect without being written to the
  // settings.
  EXPECT_EQ(state::server_base_url(*rig.state), policy);
  EXPECT_EQ(core::Json::parse(rig.call("get_settings", core::Json::object(), kLocalPage))["server"], policy);

  EXPECT_EQ(rig.call("set_server", {{"url", chosen}}, kLocalPage), "null");
  // The choice applies everywhere: the effective server, the admitted origin, the
  // views, the main window and the session the page links.
  EXPECT_EQ(state::server_base_url(*rig.state), chosen);
  // The list holds exactly one entry: the origin is admitted when the user chooses it, and the
  // start with the policy's default admitted none.
  EXPECT_EQ(rig.world->with([](World& w) { return w.capabilities; }), std::vector<std::string>{chosen});
  EXPECT_EQ(rig.main_url(), chosen + "/activity");
  const auto view = core::Json::parse(rig.call("get_settings", core::Json::object(), kLocalPage));
  EXPECT_EQ(view["server"], chosen);
  EXPECT_EQ(view["locked"], false);
  EXPECT_EQ(view["accounts"].at(0)["active"], true);
  EXPECT_EQ(rig.call("link_session", link_args(kToken, "u-1"), chosen + "/activity"), "null");
  ASSERT_NE(rig.running(), nullptr);
  EXPECT_EQ(rig.running()->hub.base, chosen);

  // It outlives a restart; the policy's own server is one choice among others.
  rig.start();
  // The policy is still set in this run too; the saved choice wins over it because the policy
  // doesn't lock.
  EXPECT_EQ(state::server_base_url(*rig.state), chosen);
  ASSERT_NE(rig.running(), nullptr);
  EXPECT_EQ(rig.running()->hub.base, chosen);
  EXPECT_EQ(rig.call("set_server", {{"url", policy}}, kLocalPage), "null");
  EXPECT_EQ(state::server_base_url(*rig.state), policy);
  EXPECT_EQ(rig.call("switch_account", {{"server", chosen}}, kLocalPage), "null");
  EXPECT_EQ(state::server_base_url(*rig.state), chosen);
}

TEST(AccountRoad, RemoveAccountNormalisesBeforeTheLockCheck) {
  Rig rig;
  rig.managed.server = "https://locked.example";
  rig.managed.lock_server = true;
  rig.settings.accounts = {{"https://locked.example", std::string("u"), {}, {}}};
  rig.settings.server = "https://locked.example";
  rig.start();
  // Stored directly, so that a refused removal can be seen to leave the token as well as the
  // account.
  ASSERT_TRUE(rig.state->secrets->secret_set("https://locked.example", kToken));
  for (const char* argument : {"https://locked.example/", "HTTPS://LOCKED.EXAMPLE:443", "locked.example"}) {
    EXPECT_EQ(rig.call("remove_account", {{"server", argument}}, kLocalPage), "locked") << argument;
    EXPECT_EQ(rig.account_servers(), std::vector<std::string>{"https://locked.example"}) << argument;
    EXPECT_EQ(rig.stored_token("https://locked.example"), kToken) << argument;
  }
  // The address check answers first here: an http address on an ordinary host never gets as far as
  // the question whether it is locked.
  EXPECT_EQ(rig.call("remove_account", {{"server", "http://x.example"}}, kLocalPage), "https-required");
  // An address no account has still loses its stored token.
  ASSERT_TRUE(rig.state->secrets->secret_set("https://gone.example", kToken2));
  // The lock protects only the policy's own server, so other addresses can still be removed while
  // it is on.
  EXPECT_EQ(rig.call("remove_account", {{"server", "gone.example"}}, kLocalPage), "null");
  EXPECT_EQ(rig.stored_token("https://gone.example"), std::nullopt);
}

TEST(AccountRoad, OpenHubProbesAndLoadsTheActivityPage) {
  varnisk::testing::HubPeer hub;
  Rig rig;
  rig.start();
  EXPECT_EQ(rig.call("open_hub", core::Json::object(), kLocalPage), "no-server");
  // Writes the server straight into the State, with no probe or navigation, so that what follows
  // is open_hub's own doing. The command reads the server anew on each call.
  rig.state->settings.with([&](state::Settings& s) { s.server = hub.ip_url(); });
  EXPECT_EQ(rig.call("open_hub", core::Json::object(), kLocalPage), "null");
  EXPECT_EQ(rig.main_url(), hub.ip_url() + "/activity");
  rig.state->settings.with([&](state::Settings& s) { s.server = closed_loopback_address(); });
  EXPECT_EQ(rig.call("open_hub", core::Json::object(), kLocalPage), "unreachable");
}

namespace {

std::vector<std::string> keys_of(const std::string& json_text) {
  std::vector<std::string> keys;
  // AnswerJson keeps members in the order of the text, which is the very thing under test. The
  // parsed value needs a name because items() refers to it throughout the loop.
  const auto parsed = AnswerJson::parse(json_text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

}  // namespace

TEST(AccountViews, KeysComeInTheirFixedOrder) {
  Rig rig;
  rig.start();
  EXPECT_EQ(keys_of(rig.call("get_settings", core::Json::object(), kLocalPage)),
            (std::vector<std::string>{"server", "locked", "channel", "version", "autostart", "autostart_managed",
                                      "self_update", "platform", "linked", "connection", "native_actions",
                                      "inline_reply", "notifications", "notifications_managed", "previews_managed",
                                      "memory_saver", "memory_saver_managed", "accounts", "multi_account", "file_open",
                                      "office_folder", "sync", "sync_enabled", "sync_up_kbps", "sync_down_kbps",
                                      "sync_max_up_kbps", "sync_max_down_kbps", "associations", "device_name"}));
  EXPECT_EQ(keys_of(rig.call("get_about", core::Json::object(), kLocalPage)),
            (std::vector<std::string>{"version", "platform", "arch", "brand", "channel", "user", "connection",
                                      "data_dir", "managed", "self_update", "update"}));
  EXPECT_EQ(keys_of(rig.call("get_brand", core::Json::object(), kLocalPage)),
            (std::vector<std::string>{"name", "icon", "server"}));
}

TEST(AccountViews, WithNothingConfigured) {
  Rig rig;
  rig.start();
  // start() filled in a fixed architecture. Once it is empty, get_about has to report the same
  // value as uname does below.
  rig.context->arch.clear();  // asked of the machine
  const auto settings = AnswerJson::parse(rig.call("get_settings", core::Json::object(), kLocalPage));
  // Unset values are given as null and not left out, so the pages find the same keys in every
  // case.
  EXPECT_EQ(settings["server"], nullptr);
  EXPECT_EQ(settings["locked"], false);
  EXPECT_EQ(settings["channel"], "stable");
  EXPECT_EQ(settings["platform"], "linux");
  EXPECT_EQ(settings["connection"], "idle");
  EXPECT_EQ(settings["notifications_managed"], nullptr);
  EXPECT_EQ(settings["multi_account"], true);
  EXPECT_EQ(settings["associations"].dump(), R"(["docx","xlsx","pptx","odt","ods","odp","csv","md"])");
  EXPECT_EQ(settings["notifications"].dump(), R"({"enabled":true,"modules":{},"sound":true})");
  const auto about = AnswerJson::parse(rig.call("get_about", core::Json::object(), kLocalPage));
  EXPECT_EQ(about["platform"], "linux");
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  EXPECT_EQ(about["arch"], name.machine);
  EXPECT_EQ(about["user"], nullptr);
  EXPECT_EQ(about["managed"], false);
  // The fake has a logo for every server, but with no server there is nothing to ask for, so the
  // icon stays null.
  EXPECT_EQ(about["brand"].dump(), R"({"name":"Varnisk Hub","icon":null,"server":null})");
  EXPECT_EQ(about["update"]["phase"], "idle");
}

TEST(AccountViews, PolicyAccountsAndTokens) {
  Rig rig;
  rig.managed.server = "https://locked.example";
  rig.managed.lock_server = true;
  rig.managed.channel = "beta";
  rig.managed.notifications = false;
  rig.settings.accounts = {{"https://locked.example", std::string("u1"), std::string("Ayşe"), std::string("Acme")},
                           {"https://b.example", {}, {}, {}}};
  rig.settings.notifications.modules = {{"mail", false}, {"chat", true}};
  rig.start();
  // Only the second account gets a token. "linked" follows the stored token and not the user id,
  // so the first account stays unlinked although it has one.
  ASSERT_TRUE(rig.state->secrets->secret_set("https://b.example", kToken));
  const auto settings = AnswerJson::parse(rig.call("get_settings", core::Json::object(), kLocalPage));
  EXPECT_EQ(settings["server"], "https://locked.example");
  EXPECT_EQ(settings["locked"], true);
  // No rule against several accounts was set; the locked server alone rules them out.
  EXPECT_EQ(settings["multi_account"], false);
  EXPECT_EQ(settings["channel"], "beta");
  // Carries the policy's value, not a flag that a policy exists: false means switched off by
  // policy, null means the policy says nothing.
  EXPECT_EQ(settings["notifications_managed"], false);
  // Module names come out sorted, whatever order the settings gave them in.
  EXPECT_EQ(settings["notifications"]["modules"].dump(), R"({"chat":true,"mail":false})");
  EXPECT_EQ(settings["accounts"].dump(),
            R"([{"server":"https://locked.example","user_name":"Ayşe","org_name":"Acme","active":true,"linked":false},)"
            R"({"server":"https://b.example","user_name":null,"org_name":null,"active":false,"linked":true}])");
  const auto about = AnswerJson::parse(rig.call("get_about", core::Json::object(), kLocalPage));
  EXPECT_EQ(about["user"], "Ayşe");
  // AQID is base64 for the bytes 1, 2, 3 that the fake logo store returns.
  EXPECT_EQ(about["brand"]["icon"], "data:image/png;base64,AQID");
  EXPECT_EQ(about["brand"]["server"], "https://locked.example");
}

TEST(AccountViews, EveryCommandOfThisRoadIsRegistered) {
  Rig rig;
  rig.start();
  const auto registered = rig.dispatcher->registered_commands();
  std::vector<std::string> missing;
  for (const auto& spec : commands::command_table()) {
    // Looks up each name of the full command table among the registered ones and keeps those
    // without a handler.
    if (std::find(registered.begin(), registered.end(), spec.name) == registered.end()) {
      missing.emplace_back(spec.name);
    }
  }
  EXPECT_EQ(registered, (std::vector<std::string>{"add_account", "get_about", "get_brand", "get_settings",
                                                  "link_session", "open_hub", "remove_account", "set_server",
                                                  "switch_account", "unlink_session"}));
  // The commands still without a body, for the record of what is left.
  ::testing::Test::RecordProperty("commands_without_body", std::to_string(missing.size()));
  // Here 10 registered and 44 missing make 54, the size of the table. A registered name that the
  // table lacks would push the sum above that, and a command added to the table means raising the
  // number.
  EXPECT_EQ(missing.size() + registered.size(), 54u);
}

// The same road with the real shell over the headless desktop: what async commands do to
// windows is handed to the main thread (here: the test's thread, between calls).
TEST(AccountRoad, MainWindowFollowsOnTheHeadlessDesktop) {
  varnisk::testing::HubPeer hub;
  hub.add_token(kToken, "u-1", "Ayşe");
  Rig rig;
  rig.start();
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  // Tasks may be posted from the runtime's threads while the test's thread collects them, hence
  // the lock.
  std::mutex posted_mutex;
  std::vector<std::function<void()>> posted;
  varnisk::testing::FakeMainLoop main_loop;
  main_loop.on_post = [&](std::function<void()> task) {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(task));
  };
  varnisk::testing::FakeMeetingWindows meetings;
  varnisk::testing::FakeNotices notices;
  varnisk::testing::FakeRunningSession session_status;
  varnisk::testing::FakeTrayIcon tray;
  shell::AppShell app_shell(*rig.state, desktop, opener, dialogs, notices, meetings, main_loop, session_status, tray);
  auto on_main = [&](std::function<void()> task) { main_loop.post(std::move(task)); };
  // Takes the whole list under the lock and runs it after unlocking, so a task may post another
  // without blocking itself. Such a task waits for the next run_posted().
  auto run_posted = [&] {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(posted_mutex);
      tasks.swap(posted);
    }
    for (auto& t : tasks) t();
  };
  // Replaces the recording hooks set by start(), so rig.main_url() no longer moves in this test
  // and every call passes main_page() instead.
  auto& hooks = rig.main_window;
  // The path is copied into the task, which runs after the hook has returned and its argument may
  // be gone.
  hooks.on_navigate = [&](const std::string& path) { on_main([&, path] { app_shell.navigate_main_window(path); }); };
  hooks.on_load_url = [&](const std::string& url) {
    on_main([&, url] {
      // A server's address is loaded only into an existing main window; with none open the request
      // is dropped.
      if (desktop.has_window("main")) (void)desktop.navigate("main", url);
    });
  };
  hooks.on_show_local_page = [&](const std::string& page) {
    on_main([&, page] {
      // Unlike a server's address, a local page opens the main window when there is none.
      if (!desktop.has_window("main")) {
        (void)app_shell.build_app_window("main", page);
        // The window was built with this page, so there is nothing left to navigate.
        return;
      }
      (void)desktop.navigate("main", core::local_page_url("/" + page));
      app_shell.show_main_window();
    });
  };
  // Has to come before the first command, because each call takes its page from this window.
  ASSERT_TRUE(app_shell.build_app_window("main", "index.html"));
  auto main_page = [&] { return desktop.current_url("main").value_or(""); };

  EXPECT_EQ(rig.call("set_server", {{"url", hub.ip_url()}}, main_page()), "null");
  // The command answers before the window moves; until the posted tasks have run, main_page()
  // still gives the old page, and link_session would refuse that.
  run_posted();
  EXPECT_EQ(main_page(), hub.ip_url() + "/activity");

  EXPECT_EQ(rig.call("link_session", link_args(kToken, "u-1"), main_page()), "null");
  EXPECT_EQ(rig.stored_token(hub.ip_url()), kToken);
  ASSERT_NE(rig.running(), nullptr);

  EXPECT_EQ(rig.call("remove_account", {{"server", hub.ip_url()}}, main_page()), "null");
  // The token and the account are gone with the answer itself; only the window's way back to the
  // connect page waits for this.
  run_posted();
  EXPECT_EQ(main_page(), kLocalPage);
  EXPECT_EQ(rig.stored_token(hub.ip_url()), std::nullopt);
  EXPECT_EQ(rig.running(), nullptr);
}
