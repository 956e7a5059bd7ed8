/*
 * Checks the command table, the typed argument readers and the dispatcher that routes a named call
 * to its registered body. The table and argument tests build their inputs directly, while the
 * dispatcher tests share a fixture that waits for the one answer of a call and tells a name
 * without a body apart from a rejection. Answers are compared as dumped JSON text, with "error: "
 * in front of a rejection, so one string comparison covers both the result and the exact wording
 * of the error. A body has to be registered before a call can reach it.
 */
#include <gtest/gtest.h>
#include "support/command_call.h"

#include <future>
#include <set>
#include <thread>

#include "commands/dispatcher.h"

using namespace varnisk;
using commands::Answer;
using commands::AnswerJson;
using commands::Args;
using commands::Dispatcher;
using commands::Invocation;

namespace {

// What one call answered, text form: the JSON value, or "error: " and the rejection.
std::string show(const Answer& a) { return a ? a->dump() : "error: " + a.error(); }

// On an equal match a plain function wins over a template, so an Answer still goes to the overload
// above and this one takes the typed readers' results.
template <typename T>
std::string show(const Result<T>& r) {
  if (!r) return "error: " + r.error();
  // Decided at compile time, so `**r` is compiled only for readers whose value is itself an
  // optional. An empty optional shows as "null", the same text a JSON null would give.
  if constexpr (requires { r->has_value(); }) {
    return r->has_value() ? AnswerJson(**r).dump() : "null";
  } else {
    return AnswerJson(*r).dump();
  }
}

}  // namespace

TEST(CommandTable, HoldsTheFiftyFourCommandsOnceAndMatchesExactly) {
  const auto table = commands::command_table();
  std::set<std::string_view> names;
  int async_count = 0;
  for (const auto& spec : table) {
    names.insert(spec.name);
    // The comparison adds 1 for an async entry and 0 for the rest.
    async_count += spec.runs == commands::Runs::async;
  }
  EXPECT_EQ(table.size(), 54u);
  // The set drops repeats, so 54 here beside 54 entries above means that no name is listed twice.
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(async_count, 13);
  EXPECT_TRUE(commands::find_command("set_server"));
  // A different case, a trailing space and a shortened name each miss: the lookup neither folds
  // case, trims nor accepts a prefix.
  EXPECT_FALSE(commands::find_command("Set_Server"));
  EXPECT_FALSE(commands::find_command("set_server "));
  EXPECT_FALSE(commands::find_command("set_serve"));
}

TEST(CommandArgs, ReadsEachKindAndRejectsWithThePageText) {
  // `max` is the largest value 32 unsigned bits can hold and `big` is one more, so the two sit on
  // either side of the u32 limit.
  const commands::Payload payload = core::Json::parse(R"({
    "url": "hub.example", "folderId": null, "count0": 0, "frac": 3.5, "neg": -1, "str": "3",
    "big": 4294967296, "max": 4294967295, "on": true, "list": ["a", "b"], "badlist": ["a", 1],
    "w": 2.5, "nul": null })");
  const Args set_server("set_server", payload);
  const Args set_badge("set_badge", payload);
  // A required reader gives an absent key and a null different errors, while the optional text
  // reader answers null for both. For u32, 3.5 and "3" are wrong types, but -1 and 4294967296 are
  // integers with a wrong value. In the second row the last word, `missing`, is the name of the
  // key.
  struct Case {
    std::string got;
    std::string expected;
  } cases[] = {
      {show(set_server.text("url")), R"("hub.example")"},
      {show(set_server.text("missing")),
       "error: invalid args `missing` for command `set_server`: command set_server missing required key missing"},
      {show(set_server.text("nul")),
       "error: invalid args `nul` for command `set_server`: invalid type: null, expected a value"},
      {show(set_server.text("count0")),
       "error: invalid args `count0` for command `set_server`: invalid type: integer `0`, expected a string"},
      {show(set_server.optional_text("folderId")), "null"},
      {show(set_server.optional_text("absent")), "null"},
      {show(set_badge.u32("count0")), "0"},
      {show(set_badge.u32("max")), "4294967295"},
      {show(set_badge.u32("frac")),
       "error: invalid args `frac` for command `set_badge`: invalid type: floating point `3.5`, expected u32"},
      {show(set_badge.u32("neg")),
       "error: invalid args `neg` for command `set_badge`: invalid value: integer `-1`, expected u32"},
      {show(set_badge.u32("big")),
       "error: invalid args `big` for command `set_badge`: invalid value: integer `4294967296`, expected u32"},
      {show(set_badge.u32("str")),
       "error: invalid args `str` for command `set_badge`: invalid type: string \"3\", expected u32"},
      {show(set_badge.number("w")), "2.5"},
      {show(set_badge.boolean("on")), "true"},
      {show(set_badge.optional_boolean("nul")), "null"},
      {show(set_badge.optional_text_list("list")), R"(["a","b"])"},
      {show(set_badge.optional_text_list("badlist")),
       "error: invalid args `badlist` for command `set_badge`: invalid type: integer `1`, expected a string"},
      {show(set_badge.any("list")), R"(["a","b"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  // A bytes payload has no keys to look up, so the error names the wanted key and the kind of
  // payload instead of calling the key missing.
  const commands::Payload bytes = commands::RawBytes{"\x01\x02"};
  EXPECT_EQ(show(Args("set_server", bytes).text("url")),
            "error: invalid args `url` for command `set_server`: command set_server expected a value for key url "
            "but the IPC call used a bytes payload");
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the runtime exists before the
  // dispatcher that takes it and outlasts it.
  core::AsyncRuntime runtime{2, 1};
  Dispatcher dispatcher{runtime};

  // Calls a command and waits for its one answer.
  std::pair<bool, std::string> call(const std::string& name, core::Json args = core::Json::object()) {
    // The first half of the pair tells whether a body answered. A body's own rejection still
    // counts as an answer: it gives true with the error text.
    auto answer = varnisk::testing::call_command(dispatcher, {name, std::move(args), "main", "varnisk://localhost/index.html", {}});
    if (!answer && answer.error() == varnisk::testing::kNoBody) return {false, ""};
    return {true, show(answer)};
  }
};

// Both bodies are registered in the same way; which thread runs them follows from how the command
// table says each name runs.
TEST_F(DispatcherTest, SyncCommandsAnswerOnTheCallingThreadAndAsyncOnesOnTheRuntime) {
  std::thread::id sync_thread, async_thread;
  ASSERT_TRUE(dispatcher.register_command("get_brand", [&](const commands::CommandCall&) -> Answer {
    sync_thread = std::this_thread::get_id();
    return AnswerJson{{"name", "Varnisk Hub"}};
  }));
  ASSERT_TRUE(dispatcher.register_command("set_server", [&](const commands::CommandCall& c) -> Answer {
    async_thread = std::this_thread::get_id();
    // The reader's error is handed on unchanged as the command's answer, which is how the missing
    // `url` reaches the last check with its full text.
    auto url = c.args.text("url");
    if (!url) return fail(url.error());
    return commands::answer_null();
  }));

  EXPECT_EQ(call("get_brand"), (std::pair<bool, std::string>{true, R"({"name":"Varnisk Hub"})"}));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());

  EXPECT_EQ(call("set_server", {{"url", "hub.example"}}), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_NE(async_thread, std::this_thread::get_id());
  EXPECT_EQ(call("set_server").second,
            "error: invalid args `url` for command `set_server`: command set_server missing required key url");
}

TEST_F(DispatcherTest, UnknownOrUnregisteredNamesAreLeftToTheShell) {
  // A name outside the table is turned down at registration, so a misspelt one shows up there and
  // not at the first call.
  EXPECT_FALSE(dispatcher.register_command("not_a_command", [](const commands::CommandCall&) -> Answer {
    return commands::answer_null();
  }));
  ASSERT_TRUE(dispatcher.register_command("get_brand", [](const commands::CommandCall&) -> Answer {
    return commands::answer_null();
  }));
  EXPECT_FALSE(call("GET_BRAND").first);
  EXPECT_FALSE(call("get_brand2").first);
  EXPECT_FALSE(call("get_about").first);  // known, but its body is not installed
  EXPECT_TRUE(call("get_brand").first);
}

// What the assembled program's check reads: each name once, how it runs, and how many bodies
// were installed for it (the last one answers).
TEST_F(DispatcherTest, RegistrationsTellHowEachNameRunsAndHowOftenItWasInstalled) {
  // Makes a body that ignores its call and answers a fixed text. The inner lambda keeps only the
  // pointer, which is enough because string literals live as long as the program.
  const auto answering = [](const char* text) {
    return [text](const commands::CommandCall&) -> Answer { return AnswerJson(text); };
  };
  ASSERT_TRUE(dispatcher.register_command("get_brand", answering("first")));
  ASSERT_TRUE(dispatcher.register_command("get_brand", answering("second")));
  ASSERT_TRUE(dispatcher.register_command("set_server", answering("server")));
  ASSERT_TRUE(dispatcher.register_plugin_command("plugin:window|start_dragging", answering("drag")));
  // The comparison includes the order, which is by name: set_server was registered before the
  // plugin command but is listed after it.
  EXPECT_EQ(dispatcher.registrations(), (std::vector<Dispatcher::Registration>{
                                            {"get_brand", commands::Runs::sync, 2},
                                            {"plugin:window|start_dragging", commands::Runs::sync, 1},
                                            {"set_server", commands::Runs::async, 1},
                                        }));
  EXPECT_EQ(call("get_brand").second, R"("second")");
}
