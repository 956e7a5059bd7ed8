// The PAC engine: answer parsing, entry functions, hostile scripts, load and reload rules.
#include "pac/pac_engine.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/bounded_wait.h"
#include "support/fake_pac_network.h"
#include "support/log_capture.h"

namespace varnisk::pac {
namespace {

using namespace std::chrono_literals;

// Moves forward on every reading, so a script that never ends meets its deadline without a real wait.
class TickingClock final : public core::Clock {
 public:
  // With a 50 ms step, 20 readings use up one second of simulated time, so a limit is reached by
  // the number of clock checks and not by how fast the machine is.
  explicit TickingClock(std::chrono::milliseconds step) : step_(step) {}
  // Wall-clock time stays real; the simulated time is the steady one, which these tests measure
  // deadlines with.
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    // Reading the clock changes it, so readers need the lock as much as advance() does.
    std::lock_guard lock(mutex_);
    // The step is added before the return, so two readings in a row differ by at least one step.
    at_ += step_;
    return at_;
  }
  // Jumps on top of the per-reading steps, for tests that skip to the next load time.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    at_ += by;
  }

 private:
  // Mutable, together with the time below, because the Clock interface declares steady_now() const
  // while this clock moves on each call.
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point at_{};
  std::chrono::milliseconds step_;
};

// The options keep a bare pointer to the clock, so the clock must outlive the engine built from
// them. The tests declare the clock first, which destroys it last.
PacEngineOptions options_with(const core::Clock& clock) {
  PacEngineOptions options;
  options.clock = &clock;
  options.network = std::make_shared<testing::FakePacNetwork>();  // no names, no local address
  return options;
}

// A loader that hands out the given results in turn, repeating the last one.
PacLoader scripted_loader(std::vector<Result<std::string>> results) {
  // The queue sits behind a shared pointer, so copies of the returned loader advance through one
  // sequence instead of each starting over. The list must not be empty, as front() on an empty
  // deque is undefined.
  auto queue = std::make_shared<std::deque<Result<std::string>>>(results.begin(), results.end());
  return [queue]() -> Result<std::string> {
    // Copied before the pop, which would destroy the element. The last result stays in the queue:
    // given one script, a first load and a reload both receive it.
    auto next = queue->front();
    if (queue->size() > 1) queue->pop_front();
    return next;
  };
}

// An empty PacAnswer stands for a direct connection. Entries are tried from left to right: SOCKS
// entries and malformed ones are passed over, while DIRECT ends the search, so "DIRECT; PROXY
// p1.example:8080" yields nothing although a proxy follows.
TEST(PacAnswer, FirstUsableEntryWins) {
  struct Case {
    std::string text;
    PacAnswer expected;
  };
  // Keywords match in either case, text after the host and port is ignored, and a missing port is
  // kept missing. Separators include Unicode spaces: the bytes C2 A0 are U+00A0 and E2 80 83 are
  // U+2003, both accepted around the keyword.
  const std::vector<Case> cases = {
      {"PROXY p1.example:8080; DIRECT", "http://p1.example:8080"},
      {"SOCKS5 s.example:1080; PROXY p2.example:3128", "http://p2.example:3128"},
      {"https secure.example:443", "https://secure.example:443"},
      {"DIRECT; PROXY p1.example:8080", std::nullopt},
      {"PROXY bad/host:80; DIRECT", std::nullopt},
      {"PROXY bad/host:80; HTTP ok.example:81", "http://ok.example:81"},
      {"PROXY p1.example", "http://p1.example"},
      {"", std::nullopt},
      {"SOCKS a:1; SOCKS5 b:2", std::nullopt},
      {" \tproxy \t  p.example:81  extra", "http://p.example:81"},
      {";;\xC2\xA0PROXY\xE2\x80\x83[::1]:3128", "http://[::1]:3128"},
      {"PROXY; HTTPS", std::nullopt},
      // An overlong (malformed) encoding of a space separates nothing.
      {"PROXY\xC0\xA0p.example:81", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pac_answer(c.text), c.expected) << c.text;
}

// The two entry functions return different ports, so the answer itself shows which one ran.
TEST(PacEngine, ChoosesTheEntryFunction) {
  core::ManualClock clock;
  auto only_ex = load_pac_engine_from_text("function FindProxyForURLEx(u, h) { return 'PROXY ex:1'; }", options_with(clock));
  ASSERT_TRUE(only_ex) << only_ex.error();
  EXPECT_EQ((*only_ex)->answer("https://a/", "a"), "http://ex:1");

  // The Ex function is defined second here but wins by name: port 2 must come back, not port 1.
  auto both = load_pac_engine_from_text(
      "function FindProxyForURL(u, h) { return 'PROXY plain:1'; }\n"
      "function FindProxyForURLEx(u, h) { return 'PROXY ex:2'; }",
      options_with(clock));
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)->answer("https://a/", "a"), "http://ex:2");

  // The capture has to exist before load(), since a failed load reports its reason through the
  // log.
  testing::LogCapture log;
  // A host made from a loader holds no script until load() is called. This script is valid but
  // defines neither entry function, which counts as a failed load.
  PacEngineHost neither(scripted_loader({std::string("var x = 1;")}), options_with(clock));
  neither.load();
  EXPECT_FALSE(neither.loaded());
  EXPECT_TRUE(log.contains("WARN varnisk::net: PAC yüklenemedi: PAC betiğinde FindProxyForURL yok")) << log.text();
  // Exact equality works because the manual clock stands still between the load and this reading.
  EXPECT_EQ(neither.next_load(), clock.steady_now() + 60s);
  EXPECT_EQ(neither.answer("https://a/", "a"), std::nullopt);
}

// The script returns a proxy only when both arguments match exactly. The URL keeps the brackets
// around the IPv6 host, while the host argument comes without them; a difference in either would
// turn the answer into DIRECT.
TEST(PacEngine, SeesOnlyTheKeyAndHost) {
  core::ManualClock clock;
  auto engine = load_pac_engine_from_text(
      "function FindProxyForURL(u, h) { return u === 'https://[fe80::1]:8080/' && h === 'fe80::1' ? 'PROXY ok:1' : 'DIRECT'; }",
      options_with(clock));
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->answer("https://[fe80::1]:8080/", "fe80::1"), "http://ok:1");
}

TEST(PacEngine, EvaluationErrorsGoDirectAndAreLogged) {
  struct Case {
    std::string body;
    std::string logged;
  };
  // A thrown string or plain object is logged as its type and JSON form, an Error by its message,
  // and an Error whose message is not a string by a generic word. The assignment to an undeclared
  // name fails because the script runs in strict mode; in sloppy mode it would create a global and
  // return DIRECT without an error.
  const std::vector<Case> cases = {
      {"return null;", "sonuç bir metin değil: null"},
      {"return undefined;", "sonuç bir metin değil: undefined"},
      {"return 42;", "sonuç bir metin değil: number"},
      {"throw 'boom';", "(h.example): string \"boom\""},
      {"throw {a: 1};", "(h.example): object {\"a\":1}"},
      {"var e = new Error('x'); e.message = 7; throw e;", "(h.example): istisna"},
      {"throw new TypeError('kötü');", "(h.example): kötü"},
      {"undeclared = 1; return 'DIRECT';", "undeclared"},
      {"return notAHelper(h);", "notAHelper"},
  };
  core::ManualClock clock;
  for (const auto& c : cases) {
    // The load has to succeed for these bodies, because their errors arise when the function is
    // called and not when it is defined.
    auto engine = load_pac_engine_from_text("function FindProxyForURL(u, h) { " + c.body + " }", options_with(clock));
    ASSERT_TRUE(engine) << c.body << ": " << engine.error();
    testing::LogCapture log;
    // answer() turns an evaluation error into a direct connection and logs it, whereas evaluate()
    // hands the error text to the caller.
    EXPECT_EQ((*engine)->answer("https://h.example/", "h.example"), std::nullopt) << c.body;
    EXPECT_TRUE(log.contains("INFO varnisk::net: PAC değerlendirme hatası (h.example): ")) << log.text();
    EXPECT_TRUE(log.contains(c.logged)) << c.body << "\n" << log.text();
  }
}

TEST(PacEngine, ThrownValuesAreCutTo200Characters) {
  core::ManualClock clock;
  auto engine = load_pac_engine_from_text("function FindProxyForURL(u, h) { throw 'ş'.repeat(500); }", options_with(clock));
  ASSERT_TRUE(engine);
  // evaluate() is used because answer() would reduce the error to an empty result and leave the
  // text to the log.
  auto text = (*engine)->evaluate("https://h/", "h");
  ASSERT_FALSE(text);
  std::string expected = "string \"";
  // The limit counts characters, not bytes: this letter takes two bytes in UTF-8, so the 192
  // repeats fill 384 bytes. The closing quote falls beyond the cut and is missing from the
  // expected text.
  for (int i = 0; i < 192; ++i) expected += "ş";  // 8 characters of prefix, then 192 of content
  EXPECT_EQ(text.error(), expected);
}

TEST(PacEngine, ScriptsThatCannotLoad) {
  struct Case {
    std::string script;
    std::string mentions;
  };
  const std::string direct = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
  // The NUL is appended as a std::string of length one, since a plain literal would end at it. It
  // is refused even after a complete script. The "leaked" row shows that strict mode also covers
  // top-level code.
  const std::vector<Case> cases = {
      {direct + std::string(1, '\0'), "NUL"},
      {"leaked = 1; " + direct, "leaked"},
      {"function FindProxyForURL(u, h) {", ""},
      {"throw new Error('at top');", "at top"},
  };
  core::ManualClock clock;
  for (const auto& c : cases) {
    auto engine = load_pac_engine_from_text(c.script, options_with(clock));
    ASSERT_FALSE(engine) << c.script;
    // Failures while building carry this prefix, whether they come from the NUL check, the parser
    // or a top-level throw.
    EXPECT_TRUE(engine.error().starts_with("PAC betiği: ")) << engine.error();
    EXPECT_NE(engine.error().find(c.mentions), std::string::npos) << engine.error();
  }
}

TEST(PacEngine, TopLevelEndlessLoopIsInterruptedDuringTheBuild) {
  // The loop runs while the script is being built, so the load's own time limit has to end it; the
  // missing entry function is never reached as a reason.
  TickingClock clock(50ms);
  auto engine = load_pac_engine_from_text("for (;;) {}", options_with(clock));
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "PAC betiği: interrupted");
}

TEST(PacEngine, HostileCallsAreStoppedAndTheNextQueryWorks) {
  // The bodies use up different resources: time, memory, native stack in script calls, and native
  // stack inside JSON and string conversion, where the nesting is in the data and not in the
  // script's own calls.
  const std::vector<std::string> hostile = {
      "for (;;) {}",                                                                // endless loop
      "var a = []; for (;;) a.push(new Array(100000).fill(h));",                   // memory bomb
      "function deep(n) { return deep(n + 1) + 1; } return deep(0);",              // deep recursion
      "var s = 'x'; for (;;) s = s + s;",                                          // string growth
      "JSON.parse('['.repeat(1000000) + ']'.repeat(1000000));",                    // JSON read 1,000,000 deep
      "var v = []; for (var i = 0; i < 1000000; i++) v = [v]; JSON.stringify(v);", // JSON written as deep
      "var v = []; for (var i = 0; i < 1000000; i++) v = [v]; String(v);",         // a deep value as text
  };
  // One clock serves the whole loop and keeps rising, so a call's time limit has to count from the
  // start of that call.
  TickingClock clock(50ms);
  for (const auto& body : hostile) {
    // The body runs for the host "bad" alone, so the same engine can be asked about "good"
    // afterwards. A new engine for each body keeps one case's leftovers out of the next.
    auto engine = load_pac_engine_from_text(
        "function FindProxyForURL(u, h) { if (h === 'bad') { " + body + " } return 'PROXY fine:1'; }",
        options_with(clock));
    ASSERT_TRUE(engine) << engine.error();
    testing::LogCapture log;
    EXPECT_EQ((*engine)->answer("https://bad/", "bad"), std::nullopt) << body;
    // The reason after the prefix is left open here, because the bodies may end on different
    // limits.
    EXPECT_TRUE(log.contains("PAC değerlendirme hatası (bad): ")) << log.text();
    EXPECT_EQ((*engine)->answer("https://good/", "good"), "http://fine:1") << body;
  }
}

// Each host's query is stopped with the engine's uncatchable "interrupted" and goes direct; then
// the host "good" is answered "PROXY fine:1".
void expect_stopped_then_fine(PacEngineHost& engine, std::initializer_list<std::string> hosts) {
  for (const std::string& host : hosts) {
    // A fresh capture for each host, so a line logged for an earlier one cannot satisfy this
    // check.
    testing::LogCapture log;
    EXPECT_EQ(engine.answer("https://" + host + "/", host), std::nullopt) << host;  // uncatchable
    EXPECT_TRUE(log.contains("PAC değerlendirme hatası (" + host + "): interrupted"))
        << log.text();
  }
  // Asked once after the whole list, so the engine must recover from several stops in a row.
  EXPECT_EQ(engine.answer("https://good/", "good"), "http://fine:1");
}

// The regular-expression engine meets the same deadlines as script code: a catastrophic
// pattern stops at the load's limit and at the call's, and the next query works.
TEST(PacEngine, CatastrophicRegularExpressionsMeetTheDeadlines) {
  // The nested repeats can split 46 letters into groups in 2^45 ways, and the final "!" makes each
  // of them fail, so a backtracking engine would try them one after another.
  const std::string catastrophic = "/^(a+)+$/.test('a'.repeat(46) + '!')";
  TickingClock clock(50ms);
  // The expression is evaluated at top level, so the load fails although a valid entry function
  // follows it.
  auto at_load = load_pac_engine_from_text("var bad = " + catastrophic + ";\nfunction FindProxyForURL(u, h) { return 'DIRECT'; }",
                                           options_with(clock));
  ASSERT_FALSE(at_load);
  EXPECT_EQ(at_load.error(), "PAC betiği: interrupted");

  // The "caught" branch would return a proxy if the stop could be caught by the script, so an
  // empty answer proves it cannot. The "good" path uses the same expression without the "!", which
  // matches on the first attempt.
  auto engine = load_pac_engine_from_text(
      "function FindProxyForURL(u, h) {\n"
      "  if (h === 'bad') return " + catastrophic + " ? 'PROXY no:1' : 'PROXY no:2';\n"
      "  if (h === 'caught') { try { " + catastrophic + "; } catch (e) { return 'PROXY caught:1'; } }\n"
      "  return /^(a+)+$/.test('a'.repeat(46)) ? 'PROXY fine:1' : 'DIRECT';\n"
      "}",
      options_with(clock));
  ASSERT_TRUE(engine) << engine.error();
  expect_stopped_then_fine(**engine, {"bad", "caught"});
}

// shExpMatch never backtracks: many stars against a text that almost matches answer at once.
TEST(PacEngine, ShExpMatchWithManyStarsAnswersWithinTheDeadline) {
  // Each clock reading costs 50 ms, so a proxy comes back only if the matching ends after few
  // readings.
  TickingClock clock(50ms);
  std::string stars;
  // Thirty "*a" pairs against 46 letters can be placed in C(46, 30) ways, about 10^12. The pattern
  // ending in "*b" must fail, as the text has no b, and the one ending in "*" must match.
  for (int i = 0; i < 30; ++i) stars += "*a";
  auto engine = load_pac_engine_from_text(
      "function FindProxyForURL(u, h) {\n"
      "  var s = 'a'.repeat(46);\n"
      "  return shExpMatch(s, '" + stars + "*b') || !shExpMatch(s, '" + stars + "*') ? 'DIRECT' : 'PROXY linear:1';\n"
      "}",
      options_with(clock));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->answer("https://h/", "h"), "http://linear:1");
}

// A wildcard match that would take hours stops at the call's limit like script code, also when
// the script catches the first stop and tries again, and the next query works.
TEST(PacEngine, LongWildcardMatchesStopAtTheCallLimit) {
  TickingClock clock(50ms);
  // The literal part is 2^19 letters and a "b", and it fits at 2^19 starting points in the text.
  // Each start compares 2^19 letters before missing the b, about 2^38 steps in total. The small
  // loop inside the catch gives ordinary script code a chance to be interrupted, since the stop
  // raised by shExpMatch itself can be caught.
  auto engine = load_pac_engine_from_text(
      "var text = 'a'.repeat(1 << 20), pattern = '*' + 'a'.repeat(1 << 19) + 'b*';\n"
      "function FindProxyForURL(u, h) {\n"
      "  if (h === 'caught') for (;;) { try { shExpMatch(text, pattern); } catch (e) { for (var i = 0; i < 1e4; i++); } }\n"
      "  if (h === 'slow') return shExpMatch(text, pattern) ? 'PROXY no:1' : 'PROXY no:2';\n"
      "  return shExpMatch(u, 'https://good/*') ? 'PROXY fine:1' : 'DIRECT';\n"
      "}",
      options_with(clock));
  ASSERT_TRUE(engine) << engine.error();
  expect_stopped_then_fine(**engine, {"slow", "caught"});
}

TEST(PacEngine, TheEntryFunctionIsLookedUpOnEveryQuery) {
  core::ManualClock clock;
  // The first call replaces the function while it is running, which does not disturb that call.
  // The second looks the name up again, finds the number 5 and fails; a function kept from the
  // load would have answered "once:1" again.
  auto engine = load_pac_engine_from_text(
      "function FindProxyForURL(u, h) { FindProxyForURL = 5; return 'PROXY once:1'; }", options_with(clock));
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->answer("https://a/", "a"), "http://once:1");
  auto second = (*engine)->evaluate("https://a/", "a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "FindProxyForURL bir işlev değil");
}

TEST(PacEngine, ReloadRules) {
  core::ManualClock clock;
  const std::string v1 = "function FindProxyForURL(u, h) { return 'PROXY v1:1'; }";
  const std::string v2 = "function FindProxyForURL(u, h) { return 'PROXY v2:1'; }";
  // One result is used per load: a download error, v1, a syntax error, then v2. The four load()
  // calls below depend on this order.
  PacEngineHost host(scripted_loader({fail("indirilemedi"), v1, std::string("broken("), v2}), options_with(clock));

  // A host that has not loaded yet is due at once.
  EXPECT_TRUE(host.load_due());
  host.load();  // loader error, nothing loaded: retry in 60 s
  EXPECT_FALSE(host.loaded());
  EXPECT_EQ(host.next_load(), clock.steady_now() + 60s);
  // After 59 of the 60 seconds the retry must still wait.
  clock.advance(59s);
  EXPECT_FALSE(host.load_due());
  clock.advance(1s);
  host.load();
  EXPECT_EQ(host.answer("https://a/", "a"), "http://v1:1");
  // A successful load moves the next one 1800 s away instead of the 60 s retry.
  EXPECT_EQ(host.next_load(), clock.steady_now() + 1800s);

  clock.advance(1800s);
  // Started here so that the warning from the first failed load cannot satisfy the check below.
  testing::LogCapture log;
  host.load();  // a broken new script keeps the old one, next attempt in 1800 s
  EXPECT_TRUE(log.contains("PAC yüklenemedi: PAC betiği: ")) << log.text();
  EXPECT_EQ(host.answer("https://a/", "a"), "http://v1:1");
  // The short retry is for a host without a script. Here v1 still answers queries, so the failure
  // keeps the normal interval.
  EXPECT_EQ(host.next_load(), clock.steady_now() + 1800s);

  clock.advance(1800s);
  host.load();
  EXPECT_EQ(host.answer("https://a/", "a"), "http://v2:1");
}

TEST(PacEngine, StackLimitHoldsAfterAReload) {
  // A reload builds the new runtime deeper in the call chain than the queries run; recursion must
  // still end in a clean error and ordinary queries must keep working.
  TickingClock clock(1ms);
  // deep(n) returns n, so the ordinary query gives "ok:100", while ten million nested calls exceed
  // the stack limit.
  const std::string script =
      "function deep(n) { return n === 0 ? 0 : deep(n - 1) + 1; }\n"
      "function FindProxyForURL(u, h) { return h === 'deep' ? 'PROXY d:' + deep(1e7) : 'PROXY ok:' + deep(100); }";
  PacEngineHost host(scripted_loader({script}), options_with(clock));
  host.load();
  clock.advance(1800s);
  // The second load gets the same script again, because the loader repeats its last result.
  host.load();
  ASSERT_TRUE(host.loaded());
  auto deep = host.evaluate("https://deep/", "deep");
  ASSERT_FALSE(deep);
  // The exact text matters: "interrupted" would mean the time limit struck first. The 1 ms step,
  // smaller than the 50 ms used elsewhere, leaves the recursion room to reach the stack limit.
  EXPECT_EQ(deep.error(), "stack overflow");
  EXPECT_EQ(host.answer("https://x/", "x"), "http://ok:100");
}

TEST(PacEngine, StackLimitIsMeasuredWhereTheScriptRuns) {
  // Built on this thread, queried on another whose stack lies elsewhere in memory: the limit must
  // follow the running thread, or every call would overflow (or none would ever be stopped).
  core::ManualClock clock;
  // The manual clock does not move here, so the deep call cannot end on the time limit and the
  // error must come from the stack.
  auto engine = load_pac_engine_from_text(
      "function deep(n) { return n === 0 ? 0 : deep(n - 1) + 1; }\n"
      "function FindProxyForURL(u, h) { return 'PROXY ok:' + deep(h === 'deep' ? 1e7 : 100); }",
      options_with(clock));
  ASSERT_TRUE(engine);
  // The lambda borrows the engine by reference, so the join below has to come before the locals
  // go. The creating thread leaves the engine alone meanwhile.
  std::thread other([&] {
    EXPECT_EQ((*engine)->answer("https://x/", "x"), "http://ok:100");
    auto deep = (*engine)->evaluate("https://deep/", "deep");
    // In a lambda this ends the thread's function, not the test, and execution still reaches the
    // join.
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "stack overflow");
  });
  other.join();
}

TEST(PacEngineThread, AnswersQueriesAndEndsWhenTheSendersGo) {
  auto ends = make_pac_channel();
  core::ManualClock clock;
  // The receiver moves into the engine thread, leaving the test with the sending side. The options
  // point at the local clock, which therefore must live until the join.
  std::thread thread(run_pac_engine, std::move(ends.receiver),
                     scripted_loader({std::string("function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1'; }")}),
                     options_with(clock));
  // The slot is shared with the query, so it stays alive whichever thread drops it first.
  auto reply = std::make_shared<ReplySlot>();
  ASSERT_TRUE(ends.sender->send(PacQuery{reply, "https://one.example/", "one.example"}));
  // The ten seconds bound a failing run; a working engine replies as soon as the script has loaded
  // and run.
  EXPECT_EQ(reply->wait_for(10s), PacAnswer("http://one.example:1"));
  // Dropping the sender is the sign for the engine to end. Without it the join would wait for
  // ever.
  ends.sender.reset();
  thread.join();
}

TEST(PacEngineThread, EndsAfterALoadDuringWhichTheSendersWent) {
  // Shared with the engine thread, which outlives the test when it fails to end.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts entries into the loader, so the test can tell both that a load has begun and that no
    // second one followed.
    int loads = 0;
    // Holds the loader inside its call until the test has dropped the sender.
    bool release = false;
    bool ended = false;
  };
  auto shared = std::make_shared<Shared>();
  PacLoader loader = [shared]() -> Result<std::string> {
    std::unique_lock lock(shared->mutex);
    ++shared->loads;
    shared->changed.notify_all();
    // Waiting gives up the mutex, which lets the test see the new count and later set the release
    // flag while this load is still open.
    shared->changed.wait(lock, [&] { return shared->release; });
    return std::string("function FindProxyForURL(u, h) { return 'DIRECT'; }");
  };
  auto ends = make_pac_channel();
  // Mutable, since the receiver is moved out of the capture when the engine starts.
  std::thread thread([shared, loader, receiver = std::move(ends.receiver)]() mutable {
    // Runs with default options, so a detached thread holds no pointer to a clock on the test's
    // stack.
    run_pac_engine(std::move(receiver), loader);
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
  });

  std::unique_lock lock(shared->mutex);
  // The result is stored and not asserted at once, so that the loader is released and the thread
  // dealt with even when the load did not begin in time.
  const bool loading = shared->changed.wait_for(lock, testing::kWaitLimit, [&] { return shared->loads > 0; });
  // The mutex is held and the release flag is still false, so a loader already waiting cannot
  // return before the senders are gone. Setting the flag first would lose that order.
  ends.sender.reset();  // the senders go while the load is under way
  shared->release = true;
  shared->changed.notify_all();
  const bool ended = shared->changed.wait_for(lock, testing::kWaitLimit, [&] { return shared->ended; });
  // Copied under the lock, because a detached thread could still change it.
  const int loads = shared->loads;
  lock.unlock();
  // Joining a thread that has not reported its end could hang the whole test run, so that case
  // detaches and is reported by the expectation below.
  if (ended) thread.join();
  else thread.detach();  // still waiting for queries that can never come

  EXPECT_TRUE(loading);
  EXPECT_TRUE(ended) << "the engine thread kept running after its senders went";
  // After the load returned, the engine must notice the closed channel instead of loading again.
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace varnisk::pac
