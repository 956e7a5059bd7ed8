/*
 * Checks the way settings travel between memory and disk: encoding to JSON, strict reading,
 * loading with a fallback and a clean-up of accounts, and saving through a State. The golden file
 * and golden_settings() describe the same document, so writer and reader are each held to fixed
 * bytes and not just to each other. read_settings reports an error for a bad text, whereas
 * load_settings answers the same faults with the backup or the defaults. The save tests change the
 * settings through state->settings.with and then call save_settings, which writes to
 * state->settings_path.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "state/settings.h"
#include "state/state.h"
#include "support/log_capture.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::state {
namespace {

using testing::TempFolder;

// The path starts with the VARNISK_SOURCE_DIR macro, which the build has to define for this file
// to compile.
const std::filesystem::path kGolden = std::filesystem::path(VARNISK_SOURCE_DIR) / "tests/state/data/settings_golden.json";

// Must stay equal to the golden file value by value: a change here needs the same change in the
// JSON, or the tests that read that file fail. CloneIsIndependent also builds it a second time as
// an untouched reference.
Settings golden_settings() {
  Settings s;
  s.server = "https://hub.example.org";
  s.accounts = {
      {"https://hub.example.org", "u-1", "Çağla Öztürk", "Örnek A.Ş."},
      {"https://other.example.org", {}, {}, {}},
  };
  // Listed as mail, chat, but the std::map holds them as chat, mail, and that is the order in
  // which they are written.
  s.notifications.modules = {{"mail", true}, {"chat", false}};
  s.notifications.sound = false;
  // After the C++ escapes the path holds a real quote, a backslash and a tab beside non-ASCII
  // letters. JSON allows none of those three bare in a string, so the writer has to escape them.
  SyncPair first{"p1", "https://hub.example.org", "/home/ayşe/Belgeler \"iş\"\\arşiv\tson", {}, "n-42", "Belgeler",
                 false, {"*.tmp", "~$*"}};
  // Differs from the first pair in its optional parts: a value in the fourth place where the first
  // has none, an empty name, true for false, and no ignore patterns.
  SyncPair second{"p2", "https://other.example.org", "/home/ayşe/Foto", "d-1", "n-7", "", true, {}};
  // 4294967295 is 2^32 - 1, the largest 32-bit value, so the round trip also covers the top of the
  // range.
  s.sync = {{first, second}, 500, 4294967295u, true};
  s.office = {"f-7", {}};
  s.memory_saver = true;
  return s;
}

TEST(SettingsFile, WritesTheExactPrettyForm) {
  // The comparison is of bytes, so indentation, key order and the end of the file count as much as
  // the values.
  EXPECT_EQ(encode_settings(golden_settings()), TempFolder::read(kGolden));
  // An unset optional is written as null rather than left out, empty containers stay on one line,
  // and no newline follows the last brace.
  EXPECT_EQ(encode_settings(Settings{}),
            "{\n"
            "  \"server\": null,\n"
            "  \"channel\": null,\n"
            "  \"accounts\": [],\n"
            "  \"notifications\": {\n"
            "    \"enabled\": true,\n"
            "    \"modules\": {},\n"
            "    \"sound\": true\n"
            "  },\n"
            "  \"sync\": {\n"
            "    \"pairs\": [],\n"
            "    \"up_kbps\": 0,\n"
            "    \"down_kbps\": 0,\n"
            "    \"paused\": false\n"
            "  },\n"
            "  \"office\": {\n"
            "    \"folder_id\": null,\n"
            "    \"folder_name\": null\n"
            "  },\n"
            "  \"memory_saver\": false\n"
            "}");
}

TEST(SettingsFile, ReadsBackWhatItWrites) {
  auto read = read_settings(TempFolder::read(kGolden));
  // Stops the test on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, golden_settings());
}

// One fault rejects the whole document: a wrong type, a missing key that an entry needs, or a
// repeated key. Null passes for an optional such as server or drive but not for a list, a flag or
// a section. Numbers must be written as plain integers, so 5.0 and 1e3 fail although their values
// are whole.
TEST(SettingsFile, ReaderAcceptsOnlyWellTypedDocuments) {
  // Four keys that complete a pair, without the braces, so that a row can append one more key,
  // such as drive, before it closes the object.
  const std::string pair = R"("id": "p", "server": "s", "local": "/l", "remote_id": "r")";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"whitespace around", " \t\r\n{} \n", true},
      {"server null means unset", R"({"server": null})", true},
      {"drive null", R"({"sync": {"pairs": [{)" + pair + R"(, "drive": null}]}})", true},
      {"undeclared keys at any level", R"({"x": [1, {"y": null}], "sync": {"z": 1}, "accounts": [{"server": "a", "q": 1}]})", true},
      {"largest limit", R"({"sync": {"up_kbps": 4294967295}})", true},
      {"not an object", "[]", false},
      {"trailing value", "{} {}", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"truncated", R"({"server": "a")", false},
      {"repeated top-level key", R"({"server": "a", "server": "b"})", false},
      {"repeated key in account", R"({"accounts": [{"server": "a", "server": "b"}]})", false},
      {"accounts null", R"({"accounts": null})", false},
      {"memory_saver null", R"({"memory_saver": null})", false},
      {"notifications null", R"({"notifications": null})", false},
      {"enabled as number", R"({"notifications": {"enabled": 1}})", false},
      {"module value null", R"({"notifications": {"modules": {"chat": null}}})", false},
      {"up_kbps negative", R"({"sync": {"up_kbps": -1}})", false},
      {"up_kbps float", R"({"sync": {"up_kbps": 5.0}})", false},
      {"up_kbps exponent", R"({"sync": {"up_kbps": 1e3}})", false},
      {"up_kbps above 32 bits", R"({"sync": {"down_kbps": 4294967296}})", false},
      {"up_kbps as text", R"({"sync": {"up_kbps": "5"}})", false},
      {"account without server", R"({"accounts": [{"user_id": "u"}]})", false},
      {"account server null", R"({"accounts": [{"server": null}]})", false},
      {"account as text", R"({"accounts": ["https://a"]})", false},
      {"pair without remote_id", R"({"sync": {"pairs": [{"id": "p", "server": "s", "local": "/l"}]}})", false},
      {"remote_name null", R"({"sync": {"pairs": [{)" + pair + R"(, "remote_name": null}]}})", false},
      {"ignore holds a number", R"({"sync": {"pairs": [{)" + pair + R"(, "ignore": [1]}]}})", false},
      {"server as number", R"({"server": 5})", false},
      {"invalid UTF-8 in a string", "{\"server\": \"\xC3\"}", false},
  };
  for (const auto& c : cases) {
    auto read = read_settings(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.name << ": " << (read.ok() ? "accepted" : read.error());
  }
}

// The first pair is complete and the second lacks remote_id; indexes count from zero, hence
// pairs[1].
TEST(SettingsFile, ErrorNamesTheKeyPath) {
  auto read = read_settings(R"({"sync": {"pairs": [{"id": "p", "server": "s", "local": "/l", "remote_id": "r"},
                                                  {"id": "q", "server": "s", "local": "/l"}]}})");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "sync.pairs[1].remote_id: missing");
}

// Modules are an exception to the refusal of repeated keys: chat is given as true and then as
// false, and the later value stands.
TEST(SettingsFile, ModulesKeepLastRepeatAndAscendingOrder) {
  auto read = read_settings(R"({"notifications": {"modules": {"mail": true, "chat": true, "chat": false}}})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->notifications.modules, (std::map<std::string, bool>{{"chat", false}, {"mail", true}}));
  const std::string text = encode_settings(*read);
  EXPECT_LT(text.find("\"chat\": false"), text.find("\"mail\": true"));
}

// The reader accepts a key it does not know but keeps nothing of it, so theme is gone once the
// settings are encoded again.
TEST(SettingsFile, UndeclaredKeysAreDroppedBySave) {
  auto read = read_settings(R"({"theme": "dark", "server": "https://a"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(encode_settings(*read).find("theme"), std::string::npos);
}

// An empty main or backup means that the file is not created at all, which differs from a file
// with faulty text.
struct LoadCase {
  const char* name;
  std::optional<std::string> main;
  std::optional<std::string> backup;
  std::optional<std::string> expected_server;  // "none" when the defaults were used
};

TEST(SettingsLoad, FallsBackToBackupThenDefaults) {
  // The two texts differ in server, which tells the file that was used. memory_saver is true in
  // both and false by default, so it tells whether a file was used at all.
  const std::string a = R"({"server": "https://a", "memory_saver": true})";
  const std::string b = R"({"server": "https://b", "memory_saver": true})";
  // a.substr(0, 10) leaves {"server": and so ends before the value, like a file cut short. A
  // single wrong type in the main file also moves the load to the backup; the sound keys are not
  // salvaged.
  const LoadCase cases[] = {
      {"main file", a, b, "https://a"},
      {"truncated main, good backup", a.substr(0, 10), b, "https://b"},
      {"wrong type in main", R"({"accounts": null})", b, "https://b"},
      {"byte-order mark in main", "\xEF\xBB\xBF" + a, b, "https://b"},
      {"main missing", std::nullopt, b, "https://b"},
      {"both faulty", "{", "[]", std::nullopt},
      {"neither exists", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no file of an earlier case can serve as a fallback.
    TempFolder folder;
    const auto path = folder / "settings.json";
    if (c.main) TempFolder::write(path, *c.main);
    if (c.backup) TempFolder::write(folder / "settings.json.bak", *c.backup);
    Settings loaded = load_settings(path);
    EXPECT_EQ(loaded.server, c.expected_server) << c.name;
    if (!c.expected_server) {
      EXPECT_EQ(loaded, Settings{}) << c.name;
    }
    EXPECT_EQ(loaded.memory_saver, c.expected_server.has_value()) << c.name;
    // Loading never writes either file.
    EXPECT_EQ(std::filesystem::exists(path), c.main.has_value()) << c.name;
  }
}

// The folder is empty, so the load ends at the defaults. They are spelt out because the comparison
// with Settings{} above would still hold if a default value changed.
TEST(SettingsLoad, DefaultsAreTheDocumentedOnes) {
  TempFolder folder;
  Settings s = load_settings(folder / "settings.json");
  EXPECT_TRUE(s.notifications.enabled);
  EXPECT_TRUE(s.notifications.sound);
  EXPECT_TRUE(s.notifications.modules.empty());
  EXPECT_FALSE(s.memory_saver);
  EXPECT_TRUE(s.accounts.empty());
  EXPECT_FALSE(s.server);
  EXPECT_FALSE(s.sync.paused);
  EXPECT_EQ(s.sync.up_kbps, 0u);
  EXPECT_EQ(s.sync.down_kbps, 0u);
  EXPECT_FALSE(s.office.folder_id);
}

// Keeps the order of the list, so a comparison covers both which accounts remain and where they
// stand.
std::vector<std::string> servers_of(const Settings& s) {
  std::vector<std::string> out;
  for (const Account& a : s.accounts) out.push_back(a.server);
  return out;
}

TEST(SettingsLoad, CleansUpTheAccountList) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + R"({"server": "https://s)" + std::to_string(i) + "\"}";
  std::vector<std::string> first16;
  // Expects s0 to s15; s16 to s19 are cut from the end.
  for (int i = 0; i < 16; ++i) first16.push_back("https://s" + std::to_string(i));
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> servers;
  } cases[] = {
      {"server only", R"({"server": "https://a"})", {"https://a"}},
      {"server goes to the head", R"({"server": "https://a", "accounts": [{"server": "https://b"}]})",
       {"https://a", "https://b"}},
      {"known server stays in place", R"({"server": "https://b", "accounts": [{"server": "https://a"}, {"server": "https://b"}]})",
       {"https://a", "https://b"}},
      {"repeats dropped, case and slash differ",
       R"({"accounts": [{"server": "https://a", "user_id": "1"}, {"server": "https://A"}, {"server": "https://a/"},
                        {"server": "https://a", "user_id": "2"}]})",
       {"https://a", "https://A", "https://a/"}},
      {"twenty accounts keep the first sixteen", R"({"accounts": [)" + twenty + "]}", first16},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    TempFolder::write(folder / "settings.json", c.text);
    Settings s = load_settings(folder / "settings.json");
    EXPECT_EQ(servers_of(s), c.servers) << c.name;
  }
  TempFolder folder;
  TempFolder::write(folder / "settings.json", cases[3].text);
  EXPECT_EQ(load_settings(folder / "settings.json").accounts[0].user_id, "1");
}

TEST(SettingsLoad, ServerOnlyFileSavesAllSevenKeys) {
  TempFolder folder;
  TempFolder::write(folder / "config" / "settings.json", R"({"server": "https://a"})");
  auto state = testing::make_state(folder, load_settings(folder / "config" / "settings.json"));
  save_settings(*state);
  auto saved = read_settings(TempFolder::read(state->settings_path));
  ASSERT_TRUE(saved.ok());
  // The account that loading added for the server is saved with the rest.
  EXPECT_EQ(saved->accounts, (std::vector<Account>{{"https://a", {}, {}, {}}}));
  // Encoding what was read gives the same bytes only if the file already has the full form, with
  // its nulls and defaults.
  EXPECT_EQ(TempFolder::read(state->settings_path), encode_settings(*saved));
}

TEST(SettingsSave, KeepsThePreviousFileAsBackup) {
  TempFolder folder;
  auto state = testing::make_state(folder);
  state->settings.with([](Settings& s) { s.server = "https://first"; });
  save_settings(*state);
  // The first save finds no earlier file, so there is nothing to keep as a backup.
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "settings.json.bak"));
  state->settings.with([](Settings& s) { s.server = "https://second"; });
  save_settings(*state);
  EXPECT_EQ(load_settings(state->settings_path).server, "https://second");
  // Read with read_settings, because load_settings would hide a faulty backup behind the defaults.
  auto backup = read_settings(TempFolder::read(folder / "config" / "settings.json.bak"));
  ASSERT_TRUE(backup.ok());
  EXPECT_EQ(backup->server, "https://first");
}

TEST(SettingsSave, FailureIsLoggedAndKeepsMemory) {
  TempFolder folder;
  // A plain file named config stands where the folder is needed, so settings.json cannot be
  // created below it. Unlike a change of permissions, this also stops a test run as root.
  TempFolder::write(folder / "config", "a file where the folder should be");
  // Capturing starts before make_state, so the count of one record covers the set-up as well as
  // the save.
  testing::LogCapture log;
  auto state = testing::make_state(folder);
  state->settings.with([](Settings& s) { s.server = "https://kept"; });
  save_settings(*state);
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "varnisk::app");
  // Only the start of the message is fixed; the rest is left open.
  EXPECT_TRUE(records[0].message.starts_with("ayarlar kaydedilemedi: ")) << records[0].message;
  // The failed save leaves the new server in memory, where server_base_url still finds it.
  EXPECT_EQ(server_base_url(*state), "https://kept");
}

// Each thread changes the settings and saves; whatever the interleaving, every
// save succeeds (no two share the temporary file) and the file ends with the
// newest in-memory settings, never an older snapshot.
TEST(SettingsSave, ConcurrentSavesEndWithTheNewestSnapshot) {
  TempFolder folder;
  testing::LogCapture log;
  auto state = testing::make_state(folder);
  constexpr int kThreads = 8, kSaves = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; state can be taken by reference because
    // the threads are joined before it goes away.
    threads.emplace_back([&state, t] {
      for (int i = 0; i < kSaves; ++i) {
        // The count relies on with running one callback at a time: overlapping increments would
        // lose steps. channel marks which change came last.
        state->settings.with([&](Settings& s) {
          s.sync.up_kbps += 1;
          s.channel = "t" + std::to_string(t) + "-" + std::to_string(i);
        });
        // Called after with has returned, so another thread may change the settings before this
        // save writes them.
        save_settings(*state);
      }
    });
  }
  // All threads have to end before the file is read, or a later save could still replace it.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(log.records().empty()) << log.text();
  Settings on_disk = load_settings(state->settings_path);
  // 8 threads with 40 rounds each give 320, so a lost change or an older snapshot on disk shows as
  // a smaller number.
  EXPECT_EQ(on_disk.sync.up_kbps, static_cast<std::uint32_t>(kThreads * kSaves));
  // Comparing the whole value works as long as the clean-up on load has nothing to change, for
  // example no server to add to the accounts.
  EXPECT_EQ(on_disk, state->settings.copy());
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "settings.json.tmp"));
}

// The returned reference points into the vector, so writing through it changes the list itself. An
// append may move the elements, so a reference from an earlier call must not be used after one.
TEST(SettingsAccounts, EntryForServerFindsOrAppends) {
  std::vector<Account> accounts{{"https://a", "1", {}, {}}, {"https://b", {}, {}, {}}};
  account_entry_for_server(accounts, "https://b").user_name = "B";
  EXPECT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1].user_name, "B");
  Account& added = account_entry_for_server(accounts, "https://A");
  EXPECT_EQ(added, (Account{"https://A", {}, {}, {}}));
  Settings s;
  s.accounts = accounts;
  EXPECT_EQ(servers_of(s), (std::vector<std::string>{"https://a", "https://b", "https://A"}));
}

// Changes a list element and the module map of the copy; storage shared with the original would
// show up against a newly built golden value.
TEST(SettingsAccounts, CloneIsIndependent) {
  Settings original = golden_settings();
  Settings copy = clone_settings(original);
  copy.accounts[0].user_name = "x";
  copy.notifications.modules["new"] = true;
  EXPECT_EQ(original, golden_settings());
}

}  // namespace
}  // namespace varnisk::state
