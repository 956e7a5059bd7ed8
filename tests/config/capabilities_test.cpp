/*
 * Checks which caller may run which command, where a caller is a window label, a page URL and a
 * flag for the program's own pages. The expected answers come from the sets below and are compared
 * with a store built from the built-in tables. Setting a server adds a runtime capability to that
 * store, so several tests ask the same question before and after hub_window_capability. The later
 * tests cover plugin commands, the pattern matching behind the decisions, and tables or
 * capabilities that must be refused.
 */
#include "config/capabilities.h"

#include <gtest/gtest.h>

#include <set>

#include "core/short_hash.h"

namespace varnisk::config {
namespace {

// Where each command is admitted, written out independently of the data files.
const std::set<std::string> kAnyWindowLocal = {"call_action", "control_stop", "get_brand", "open_hub",
                                               "quick_reply", "set_server", "check_update", "get_settings",
                                               "get_about", "open_log_folder"};
// Admitted in app windows only, to own pages and to pages of the server. check_update and
// get_settings are also in the set above, which opens them to own pages in the other windows.
const std::set<std::string> kHubPages = {"check_update", "get_settings", "close_call_window", "close_window",
                                         "install_update", "notify", "open_external", "open_window",
                                         "os_idle_seconds", "set_badge", "set_brand", "set_meeting_active",
                                         "show_call_window"};
const std::set<std::string> kSharePanel = {"share_panel_action", "share_panel_resize", "share_panel_state"};
// Admitted in app windows once a server is set, to its pages and to own pages alike. get_about and
// open_log_folder are repeated from the first set because that one does not cover server pages.
const std::set<std::string> kServer = {
    "get_about", "open_log_folder", "add_account", "control_begin", "control_end", "control_open_settings",
    "control_status", "link_session", "open_sync_folder", "pick_and_open_file", "pick_folder", "remote_input",
    "remove_account", "save_local_copy", "secure_browser_close", "secure_browser_open",
    "secure_browser_update_credentials", "set_desktop_prefs", "set_office_folder", "share_panel_close",
    "share_panel_open", "share_panel_update", "switch_account", "sync_add", "sync_now", "sync_pause_all",
    "sync_remove", "sync_resolve_deletes", "sync_status", "sync_update", "test_notification", "unlink_session"};

constexpr std::string_view kServerA = "https://hub.example.org";
constexpr std::string_view kServerB = "https://hub2.example.org:8443";

// Each test gets a store of its own, since setting a server changes the store. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CapabilityStore> make_store() {
  auto tables = builtin_capability_tables();
  EXPECT_TRUE(tables.ok()) << tables.error();
  auto store = CapabilityStore::create(std::move(*tables));
  EXPECT_TRUE(store.ok()) << store.error();
  return std::move(*store);
}

// A lone "w" is no app window: at least one character must follow it, as in "w1" or "w27".
bool app_window(std::string_view label) { return label == "main" || (label.size() > 1 && label[0] == 'w'); }

TEST(CapabilityTables, HoldAllOwnCommandsInExactlyTheDocumentedClasses) {
  auto tables = builtin_capability_tables();
  ASSERT_TRUE(tables.ok()) << tables.error();
  // The four sets hold 10, 13, 3 and 32 names; four names occur twice, so 58 - 4 = 54. A new
  // command has to be added to a set above as well as to this count.
  EXPECT_EQ(tables->commands.size(), 54u);
  std::set<std::string> all = kAnyWindowLocal;
  all.insert(kHubPages.begin(), kHubPages.end());
  all.insert(kSharePanel.begin(), kSharePanel.end());
  all.insert(kServer.begin(), kServer.end());
  // Comparing whole sets catches both a command missing from the sets and one that the tables
  // lack.
  EXPECT_EQ(all, std::set<std::string>(tables->commands.begin(), tables->commands.end()));
  EXPECT_EQ(tables->server_permissions.size(), 32u);
  EXPECT_EQ(tables->permissions.at("allow-pick-and-open-file").allow, std::vector<std::string>{"pick_and_open_file"});
  EXPECT_EQ(tables->permissions.at("deny-pick-and-open-file").deny, std::vector<std::string>{"pick_and_open_file"});
}

// Every own command from every kind of caller, before and after a server is set.
TEST(Admission, TableOverWindowsOriginsAndAllCommands) {
  // "x" stands for a label with no rule of its own, so it should get only what any window gets.
  const std::vector<std::string> labels = {"main",        "w1",     "w27",        "about",         "quick-reply",
                                           "share-panel", "call-3", "control-banner", "secure-browser-1", "x"};
  struct Origin {
    const char* name;
    const char* url;
    bool local;
  };
  const std::vector<Origin> origins = {
      {"own page", "varnisk://localhost/index.html", true},
      {"server page", "https://hub.example.org/activity", false},
      {"server page, other port", "https://hub.example.org:444/activity", false},
      {"third-party https frame", "https://ads.example.net/frame", false},
      {"loopback http", "http://localhost:5173/", false},
  };
  // One store serves both rounds, so the round without a server has to come first. Together they
  // make 2 x 10 labels x 5 origins x 54 commands = 5400 decisions.
  auto store = make_store();
  for (bool server_set : {false, true}) {
    if (server_set) hub_window_capability(*store, kServerA);
    const std::optional<std::string_view> effective = server_set ? std::optional(kServerA) : std::nullopt;
    for (const std::string& label : labels) {
      for (const Origin& origin : origins) {
        // The origin's name selects the expectation here, so renaming "server page" in the list
        // above would silently expect refusals for it. The entry on port 444 has another name and
        // stays refused, because a different port is a different origin.
        const bool on_server = std::string_view(origin.name) == "server page" && server_set;
        for (const std::string& command : store->tables().commands) {
          bool expected = false;
          if (origin.local) {
            // Own pages gain the server commands too, but only in app windows and only after a
            // server is set. For example, sync_status from index.html in "w1" is refused in the
            // first round and admitted in the second.
            expected = kAnyWindowLocal.count(command) || (app_window(label) && kHubPages.count(command)) ||
                       (label == "share-panel" && kSharePanel.count(command)) ||
                       (server_set && app_window(label) && kServer.count(command));
          } else if (on_server) {
            // Commands found only in the first set, such as call_action, stay refused to server
            // pages even in "main".
            expected = app_window(label) && (kHubPages.count(command) || kServer.count(command));
          }
          const Status status = store->admit({label, origin.url, origin.local}, command, effective);
          EXPECT_EQ(status.ok(), expected) << command << " from " << origin.name << " in " << label
                                           << (server_set ? " with a server" : " without a server");
          if (!status.ok()) {
            // The text names the command but not the rule, window or origin that led to the
            // refusal.
            EXPECT_EQ(status.error(), "Command " + command + " not allowed by ACL");
          }
        }
      }
    }
  }
}

TEST(Admission, LoopbackHttpServerPagesPassTheHubPagesPatterns) {
  auto store = make_store();
  const std::string_view server = "http://127.0.0.1:8080";
  // Two sources of grants meet here: notify comes from the hub-pages patterns, which include
  // loopback http, and sync_status from the runtime capability made for this very address.
  hub_window_capability(*store, server);
  const Caller page{"main", "http://127.0.0.1:8080/activity", false};
  EXPECT_TRUE(store->admit(page, "notify", server).ok());
  EXPECT_TRUE(store->admit(page, "sync_status", server).ok());
  // A plain-http server elsewhere keeps its runtime grants but not the hub-pages ones.
  const std::string_view lan = "http://hub.lan";
  hub_window_capability(*store, lan);
  const Caller lan_page{"w2", "http://hub.lan/x", false};
  EXPECT_TRUE(store->admit(lan_page, "sync_status", lan).ok());
  EXPECT_FALSE(store->admit(lan_page, "notify", lan).ok());
}

// The store holds one runtime capability at a time, and setting a new server replaces the old one.
TEST(Admission, OnlyTheEffectiveServersRuntimeCapabilityIsInForce) {
  auto store = make_store();
  hub_window_capability(*store, kServerA);
  EXPECT_EQ(store->server_capability_id(), "hub-" + core::short_sha256_hex(kServerA));
  hub_window_capability(*store, kServerB);
  // "hub-" is 4 characters and the short hash 16, which makes 20 for an address of any length.
  EXPECT_EQ(store->server_capability_id()->size(), 20u);
  const Caller page_a{"main", "https://hub.example.org/chat", false};
  const Caller page_b{"main", "https://hub2.example.org:8443/chat", false};
  // Even a shell that still reported A as effective finds A's grants withdrawn.
  EXPECT_FALSE(store->admit(page_a, "remote_input", kServerA).ok());
  // Here the effective server does match the capability in force, but the page's own origin is
  // still A, so it is refused.
  EXPECT_FALSE(store->admit(page_a, "remote_input", kServerB).ok());
  EXPECT_TRUE(store->admit(page_b, "remote_input", kServerB).ok());
  // Adding the same address again changes nothing.
  hub_window_capability(*store, kServerB);
  EXPECT_TRUE(store->admit(page_b, "remote_input", kServerB).ok());
}

TEST(Admission, PluginCommandsOnlyForOwnPages) {
  auto store = make_store();
  hub_window_capability(*store, kServerA);
  const Caller about{"about", "varnisk://localhost/about.html", true};
  const Caller panel{"share-panel", "varnisk://localhost/share.html", true};
  const Caller server{"main", "https://hub.example.org/", false};
  // The cases refer to the callers above instead of copying them, so those must outlive the array.
  struct Case {
    const Caller& caller;
    const char* key;
    bool admitted;
  };
  const Case cases[] = {
      {server, "plugin:event|listen", false},       {about, "plugin:event|listen", true},
      {about, "plugin:window|start_dragging", false}, {panel, "plugin:window|start_dragging", true},
      {about, "plugin:window|title", true},          {about, "plugin:opener|open_url", false},
      {panel, "plugin:opener|open_url", false},      {about, "plugin:deep-link|get_current", true},
      {about, "plugin:deep-link|register", false},   {about, "plugin:dialog|message", true},
      {server, "plugin:dialog|message", false},      {about, "plugin:global-shortcut|register", false},
      {about, "plugin:window|create", false},        {about, "plugin:no-such|thing", false},
  };
  // A server is set throughout, which shows that its runtime capability brings no plugin commands.
  // The window counts as well: start_dragging is admitted in the share panel but not in "about".
  for (const Case& c : cases) {
    EXPECT_EQ(store->admit(c.caller, c.key, kServerA).ok(), c.admitted) << c.key << " from " << c.caller.url;
  }
  // A guard on the combined size of the default sets: a command added or dropped in one of them
  // changes the sum. A missing set makes at() throw, which also fails the test.
  const auto& defaults = store->tables().permissions.at("core:default").allow;
  std::size_t total = defaults.size();
  for (const char* plugin : {"autostart", "deep-link", "dialog", "notification", "updater", "window-state"})
    total += store->tables().permissions.at(std::string(plugin) + ":default").allow.size();
  EXPECT_EQ(total, 123u);
}

TEST(Admission, PatternsAndGlobs) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://*", "https://any.host:9443/x?y", true},
      {"https://*", "http://any.host/", false},
      {"http://localhost:*", "http://localhost:3000/", true},
      {"http://localhost:*", "http://localhost/", true},
      {"http://localhost:*", "http://localhost.evil.example/", false},
      {"http://127.0.0.1:*", "http://127.0.0.2:80/", false},
      {"https://hub.example.org/*", "https://HUB.example.org:443/a/b", true},
      {"https://hub.example.org/*", "https://hub.example.org.evil.example/", false},
      {"https://hub.example.org/*", "https://user@hub.example.org:8443/", false},
      {"https://hub.example.org:8443/*", "https://hub.example.org:8443/", true},
      {"https://hub.example.org/*", "not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
  EXPECT_TRUE(window_matches("*", "anything"));
  EXPECT_TRUE(window_matches("w*", "w12"));
  EXPECT_FALSE(window_matches("w*", "main"));
  EXPECT_TRUE(window_matches("main", "main"));
  EXPECT_FALSE(window_matches("main", "main2"));
  // Underscores in the command become hyphens in the permission name.
  EXPECT_EQ(permission_name("allow", "pick_and_open_file"), "allow-pick-and-open-file");
}

TEST(Admission, UnknownPermissionWithdrawsTheRuntimeCapability) {
  auto store = make_store();
  hub_window_capability(*store, kServerA);
  Capability broken = server_capability(store->tables(), kServerB);
  // One unknown name is enough to refuse the whole capability, even though the others are valid.
  broken.permissions.front() = "allow-no-such-command";
  EXPECT_FALSE(store->set_server_capability(broken).ok());
  // The failed call does not leave A's earlier grants in place: the store ends up with no runtime
  // capability, and A's page is refused as well.
  EXPECT_FALSE(store->server_capability_id());
  EXPECT_FALSE(store->admit({"main", "https://hub.example.org/", false}, "sync_status", kServerA).ok());
}

TEST(CapabilityTables, MalformedFilesGiveClearErrors) {
  EXPECT_FALSE(parse_capability_tables("{", "{}").ok());
  EXPECT_FALSE(parse_capability_tables(R"({"commands": [1]})", R"({"plugins": {}})").ok());
  auto tables = parse_capability_tables(
      R"({"commands": ["a"], "server_permissions": [], "capabilities": [{"identifier": "x", "permissions": ["allow-b"]}]})",
      R"({"plugins": {}})");
  // Parsing checks the shape only. "allow-b" names no known command, since "a" is the only one,
  // but that comes out when the store is created, with the capability's identifier in front of the
  // message.
  ASSERT_TRUE(tables.ok()) << tables.error();
  auto store = CapabilityStore::create(std::move(*tables));
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "x: unknown permission allow-b");
}

}  // namespace
}  // namespace varnisk::config
