/*
 * Tests the administrator's policy in two stages: reading the JSON document into a Managed record,
 * then combining that record with the user's settings. Reading is strict, and a fault in the
 * document's form or types yields a default record; a server address refused by the normalizer is
 * the exception and is dropped alone. The later tests build records directly and check who wins
 * for memory saving, sync rates, the proxy and the update channel.
 */
#include <gtest/gtest.h>

#include "state/policy.h"
#include "state/state.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::state {
namespace {

using testing::TempFolder;

// Stands in for the account commands' address rule: trims one trailing "/"
// and admits only https.
std::optional<std::string> test_normalizer(std::string_view server) {
  if (!server.starts_with("https://")) return std::nullopt;
  if (server.ends_with("/")) server.remove_suffix(1);
  return std::string(server);
}

Managed load_text(const std::optional<std::string>& text) {
  TempFolder folder;
  // Without text no file is written, so the loader meets a missing path.
  if (text) TempFolder::write(folder / "desktop.json", *text);
  return load_managed(folder / "desktop.json", test_normalizer);
}

TEST(Policy, ReadsEveryKey) {
  Managed m = load_text(R"({
    "server": "https://hub.example.org/", "lock_server": true, "channel": "beta", "disable_auto_update": true,
    "proxy": "http://proxy:3128", "no_proxy": "localhost", "ca_file": "/etc/ca.pem", "notifications": false,
    "notification_previews": true, "disable_sync": true, "sync_max_up_kbps": 500, "sync_max_down_kbps": 4294967295,
    "sync_allowed_roots": ["/home"], "sync_ignore": ["*.iso", "*.tmp"], "disable_file_open": true,
    "autostart": true, "memory_saver": false, "disable_multi_account": true, "sync_watcher": false,
    "pac_url": " http://wpad/wpad.dat ", "update_from_server_only": true})");
  // Values are given by position, in the order of the keys above. The server has lost its trailing
  // slash through the normalizer, while pac_url keeps its spaces because trimming happens later,
  // in policy_pac_url. 4294967295 is the largest value that fits the 32-bit rate.
  Managed expected{"https://hub.example.org", true, "beta", true, "http://proxy:3128", "localhost", "/etc/ca.pem",
                   false, true, true, 500, 4294967295u, {"/home"}, {"*.iso", "*.tmp"}, true, true, false, true,
                   false, " http://wpad/wpad.dat ", true};
  EXPECT_EQ(m, expected);
}

TEST(Policy, AnyFaultMeansNoPolicyAtAll) {
  // lock_server serves as the marker because its default is false: seeing true proves that the
  // document was used. Null is accepted for values that may be unset, such as proxy, autostart or
  // the rate caps, but not for plain flags like disable_sync or for lists.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool used;  // whether the document's lock_server reached the record
  } cases[] = {
      {"valid", R"({"lock_server": true, "server": "https://a"})", true},
      {"undeclared key", R"({"lock_server": true, "x-vendor": {"a": [1]}})", true},
      {"three-state null means unset", R"({"lock_server": true, "memory_saver": null, "autostart": null})", true},
      {"optional texts null", R"({"lock_server": true, "proxy": null, "pac_url": null})", true},
      {"numbers null", R"({"lock_server": true, "sync_max_up_kbps": null})", true},
      {"no file", std::nullopt, false},
      {"lock_server null", R"({"lock_server": null, "server": "https://a"})", false},
      {"disable_sync null", R"({"lock_server": true, "disable_sync": null})", false},
      {"list null", R"({"lock_server": true, "sync_ignore": null})", false},
      {"list of numbers", R"({"lock_server": true, "sync_allowed_roots": [1]})", false},
      {"flag as text", R"({"lock_server": true, "autostart": "yes"})", false},
      {"cap negative", R"({"lock_server": true, "sync_max_up_kbps": -1})", false},
      {"cap float", R"({"lock_server": true, "sync_max_up_kbps": 1.5})", false},
      {"cap above 32 bits", R"({"lock_server": true, "sync_max_down_kbps": 4294967296})", false},
      {"repeated key", R"({"lock_server": true, "lock_server": true})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"lock_server\": true}", false},
      {"trailing data", R"({"lock_server": true} x)", false},
      {"not an object", R"([{"lock_server": true}])", false},
      {"invalid UTF-8", "{\"lock_server\": true, \"channel\": \"\xFF\"}", false},
  };
  for (const auto& c : cases) {
    Managed m = load_text(c.text);
    EXPECT_EQ(m.lock_server, c.used) << c.name;
    if (!c.used) {
      // Compares the whole record, so a valid key read before the fault, such as the server beside
      // a null lock_server, must not survive either.
      EXPECT_EQ(m, Managed{}) << c.name;
    }
  }
}

TEST(Policy, ServerIsNormalisedOrDroppedAlone) {
  EXPECT_EQ(load_text(R"({"server": "https://a.example/"})").server, "https://a.example");
  // The document is well formed and just the address is refused, so the lock and the channel still
  // apply.
  Managed rejected = load_text(R"({"server": "http://a.example", "lock_server": true, "channel": "beta"})");
  EXPECT_FALSE(rejected.server);
  EXPECT_TRUE(rejected.lock_server);
  EXPECT_EQ(rejected.channel, "beta");
}

// A set policy wins in both directions, switching the saver off for a user who wants it and on for
// one who does not. Unset leaves the user's choice.
TEST(Policy, MemorySaverPolicyOverridesUser) {
  struct Case {
    std::optional<bool> policy;
    bool user;
    bool effective;
  } cases[] = {{std::nullopt, true, true}, {std::nullopt, false, false}, {false, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    TempFolder folder;
    Settings settings;
    settings.memory_saver = c.user;
    Managed managed;
    managed.memory_saver = c.policy;
    auto state = testing::make_state(folder, settings, managed);
    EXPECT_EQ(memory_saver_effective(*state), c.effective) << c.policy.value_or(2) << " " << c.user;
  }
}

TEST(Policy, SyncCapLimitsTheUsersRate) {
  // Zero means unlimited on both sides, so a plain minimum would be wrong: with a cap of 500 and a
  // user rate of 0 the result is 500, not 0. A cap of 0 acts like no cap and leaves 800 at 800.
  struct Case {
    std::optional<std::uint32_t> cap;
    std::uint32_t user;
    std::uint32_t effective;
  } cases[] = {{500, 0, 500}, {500, 200, 200}, {500, 800, 500}, {0, 800, 800}, {0, 0, 0}, {std::nullopt, 300, 300}};
  for (const auto& c : cases) {
    EXPECT_EQ(effective_sync_limit(c.cap, c.user), c.effective) << c.cap.value_or(99) << " " << c.user;
  }
}

TEST(Policy, ProxyAndScriptLocation) {
  // An empty proxy text does not fix the proxy, so the script address is still used, with
  // surrounding blanks trimmed; one made of blanks alone counts as none. A real proxy takes
  // precedence and hides the script.
  struct Case {
    std::optional<std::string> proxy;
    std::optional<std::string> pac_url;
    bool fixed;
    std::optional<std::string> script;
  } cases[] = {
      {std::nullopt, std::nullopt, false, std::nullopt},
      {"", " http://wpad/p.pac\t", false, "http://wpad/p.pac"},
      {std::nullopt, "   ", false, std::nullopt},
      {"http://proxy:8080", "http://wpad/p.pac", true, std::nullopt},
  };
  for (const auto& c : cases) {
    Managed m;
    m.proxy = c.proxy;
    m.pac_url = c.pac_url;
    EXPECT_EQ(policy_fixes_proxy(m), c.fixed) << c.proxy.value_or("-");
    EXPECT_EQ(policy_pac_url(m), c.script) << c.pac_url.value_or("-");
  }
}

TEST(Policy, UpdateChannelPrefersPolicyEvenWhenEmpty) {
  // Whether the policy value is present decides, not whether it has content: "" overrides the
  // user's "beta" and is returned as it is. "stable" applies just when neither side has set a
  // channel.
  struct Case {
    std::optional<std::string> policy;
    std::optional<std::string> user;
    std::string effective;
  } cases[] = {{std::nullopt, std::nullopt, "stable"}, {std::nullopt, "beta", "beta"}, {"", "beta", ""},
               {"lts", "beta", "lts"}};
  for (const auto& c : cases) {
    TempFolder folder;
    Settings settings;
    settings.channel = c.user;
    Managed managed;
    managed.channel = c.policy;
    EXPECT_EQ(effective_update_channel(*testing::make_state(folder, settings, managed)), c.effective);
  }
}

}  // namespace
}  // namespace varnisk::state
