// The PAC helper functions on tables of cases, with DNS, the local address and the date injected.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "pac/pac_engine.h"
#include "support/fake_pac_network.h"
#include "support/log_capture.h"

namespace varnisk::pac {
namespace {

using namespace std::chrono_literals;

// Names and their addresses for the fake resolver. The "dual" entry lists an IPv6 address first,
// which tells helpers that take the first address from those that take the first IPv4 one.
struct FakeNetwork {
  std::map<std::string, std::vector<std::string>> hosts = {
      {"v6only.test", {"2001:db8::1"}},
      {"dual.test", {"2001:db8::2", "192.0.2.7", "192.0.2.8"}},
      {"inner.test", {"10.1.2.3"}},
  };
  // Counts the questions that reach the resolver; answers served from a cache leave it unchanged.
  int lookups = 0;
};

// Evaluates helper expressions in a fresh engine whose Date is frozen at `epoch_ms`.
class Helpers {
 public:
  // Clock and network are borrowed, so both must outlive this object. The clock drives deadlines
  // and cache ages, while epoch_ms fixes the script's date; the two are independent.
  explicit Helpers(long long epoch_ms, core::Clock& clock, FakeNetwork& net) {
    PacEngineOptions options;
    options.clock = &clock;
    auto network = std::make_shared<testing::FakePacNetwork>();
    network->on_resolve = [&net](const std::string& host) {
      ++net.lookups;
      auto found = net.hosts.find(host);
      // An unknown name gives an empty list, which is how the resolver reports that it found
      // nothing.
      return found == net.hosts.end() ? std::vector<std::string>{} : found->second;
    };
    options.network = network;
    // The replacement Date returns the frozen moment when constructed without arguments and passes
    // given arguments through. The entry function receives the expression in place of a host and
    // evaluates it with an indirect eval, which runs in global scope. JSON.stringify makes the
    // result a string, as the engine accepts nothing else: true becomes "true", and a string gains
    // quotes.
    const std::string script =
        "const RealDate = Date; const frozen = " + std::to_string(epoch_ms) + ";\n"
        "Date = class extends RealDate { constructor(...a) { if (a.length === 0) super(frozen); else super(...a); } };\n"
        "function FindProxyForURL(u, expr) { return JSON.stringify((0, eval)(expr)); }";
    auto built = load_pac_engine_from_text(script, std::move(options));
    // A non-fatal check, because the fatal form returns from the function and does not compile in
    // a constructor.
    EXPECT_TRUE(built) << built.error();
    if (built) engine_ = std::move(built.value());
  }
  std::string eval(const std::string& expr) {
    // evaluate() returns the raw script text; answer() would try to read it as a list of proxies.
    auto out = engine_->evaluate("https://x/", expr);
    // The prefix lets a table row expect an error in the same column as a value.
    return out ? *out : "error: " + out.error();
  }

 private:
  std::unique_ptr<PacEngineHost> engine_;
};

// Half an hour before midnight on a weekend, so that ranges crossing midnight or the end of the
// week can be told from ordinary ones.
constexpr long long kSaturday2026_06_13_2330Utc = 1781393400000LL;  // Saturday 13 June 2026, 23:30:00 UTC

struct Case {
  std::string expr;
  // The JSON text of the result, so an expected string includes its quotes; or "error: " and the
  // message.
  std::string expected;
};

void check_all(Helpers& helpers, const std::vector<Case>& cases) {
  // A failing row does not stop the table. The rows share one engine, so cached DNS answers carry
  // over from one to the next.
  for (const auto& c : cases) EXPECT_EQ(helpers.eval(c.expr), c.expected) << c.expr;
}

TEST(PacPrelude, HostNameAndPatternHelpers) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // The doubled backslashes leave the escape to JavaScript. dnsDomainIs compares endings without
  // regard to case and without requiring a dot, so "notexample.com" is accepted for "example.com".
  // U+0130 becomes two code units in lower case, so lengths must be taken after lowering. Address
  // numbers put the first part highest: 10 * 2^24 + 1 = 167772161. Leading zeros are read as
  // decimal: 10 * 2^24 + 2^16 + 1 = 167837697.
  check_all(h, {
      {"shExpMatch('app.a.example', '*.a.example')", "true"},
      {"shExpMatch('appXa.example', 'app.a.example')", "false"},
      {"shExpMatch('App.a.example', 'app.*')", "false"},
      {"shExpMatch('a(b)+c', 'a(b)+?')", "true"},
      {"shExpMatch('line\\nbreak', 'line*')", "false"},
      {"shExpMatch('', '*')", "true"},
      {"shExpMatch('a\\nb.example', '*.example')", "false"},
      {"shExpMatch('x.example\\n', 'x.*')", "false"},
      {"shExpMatch('x.example', 'x.*')", "true"},
      {"shExpMatch('x.example', 'x.example')", "true"},
      {"shExpMatch('x.example', 'x.exampl')", "false"},
      {"shExpMatch('.example', '*.example')", "true"},
      {"shExpMatch('abc', 'a?c')", "true"},
      {"shExpMatch('abbc', 'a?c')", "false"},
      {"shExpMatch('a.b.c', '*.*')", "true"},
      {"shExpMatch('http://h/p', 'http://h/*')", "true"},
      // The shapes scripts mostly write: a plain name, "*literal" and "literal*".
      {"shExpMatch('x.example', 'x.exampleX')", "false"},
      {"shExpMatch('example', '*.example')", "false"},
      {"shExpMatch('a.b.example', '*.example')", "true"},
      {"shExpMatch('a.b.example\\r', '*.example')", "false"},
      {"shExpMatch('http://h', 'http://h/*')", "false"},
      {"shExpMatch('http://h/a\\u2028', 'http://h/*')", "false"},
      // Empty patterns, lone and doubled stars, and "?" at either end.
      {"shExpMatch('', '')", "true"},
      {"shExpMatch('a', '')", "false"},
      {"shExpMatch('any text', '*')", "true"},
      {"shExpMatch('a\\rb', '*')", "false"},
      {"shExpMatch('', '**')", "true"},
      {"shExpMatch('ab', 'a**b')", "true"},
      {"shExpMatch('a\\nb', '**')", "false"},
      {"shExpMatch('', '?')", "false"},
      {"shExpMatch('\\n', '?')", "false"},
      {"shExpMatch('a', '?*')", "true"},
      {"shExpMatch('ab', '*?')", "true"},
      {"shExpMatch('a', '*?*')", "true"},
      {"shExpMatch('ab', '?')", "false"},
      // "?" is one UTF-16 code unit, as the expression's "." is; "\u2028" and "\u2029" are line breaks.
      {"shExpMatch('\\u00e9', '?')", "true"},
      {"shExpMatch('x\\u20acy', 'x?y')", "true"},
      {"shExpMatch('\\ud83d\\ude00', '?')", "false"},
      {"shExpMatch('\\ud83d\\ude00', '?' + '?')", "true"},
      {"shExpMatch('\\ud83d', '?')", "true"},
      {"shExpMatch('a\\u2028b', 'a?b')", "false"},
      {"shExpMatch('a\\u2029b', 'a*b')", "false"},
      {"shExpMatch('a\\u2028b', 'a\\u2028b')", "true"},
      {"shExpMatch('abc', 'a\\u00e9*')", "false"},
      {"shExpMatch('\\u00e9t\\u00e9', '*t?')", "true"},
      // Arguments go through String() first; a missing one is "undefined".
      {"shExpMatch(12345, '12*5')", "true"},
      {"shExpMatch(null, 'n?ll')", "true"},
      {"shExpMatch('true', true)", "true"},
      {"shExpMatch(Symbol('s'), 'Symbol(?)')", "true"},
      {"shExpMatch({toString: function () { return 'obj'; }}, 'o*')", "true"},
      {"shExpMatch('undefined')", "true"},
      {"shExpMatch()", "true"},
      {"isPlainHostName('intranet')", "true"},
      {"isPlainHostName('a.b')", "false"},
      {"dnsDomainIs('www.Example.com', '.example.com')", "true"},
      {"dnsDomainIs('notexample.com', 'example.com')", "true"},
      {"dnsDomainIs('a.com', 'longer.a.com')", "false"},
      {"dnsDomainIs('a.com', '')", "true"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"localHostOrDomainIs('ww', 'www.example.com')", "false"},
      {"localHostOrDomainIs('WWW', 'www.Example.com')", "true"},
      {"localHostOrDomainIs('www', 'www')", "true"},
      {"localHostOrDomainIs('www', 'wwwexample.com')", "false"},
      {"dnsDomainIs('WWW.\u00c9XAMPLE.com', '.\u00e9xample.COM')", "true"},
      {"dnsDomainIs('a.\u0130.com', '\u0069\u0307.com')", "true"},
      {"dnsDomainIs('a.example', 'A.EXAMPLE.')", "false"},
      {"localHostOrDomainIs('\u00c9', '\u00e9.example')", "true"},
      {"dnsDomainIs({toString: function () { return 'x.Y'; }}, '.y')", "true"},
      {"dnsDomainIs(undefined, 'ned')", "true"},
      {"dnsDomainIs()", "true"},
      {"dnsDomainIs({toString: function () { throw new Error('no name'); }}, 'a')", "error: no name"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"dnsDomainLevels('plain')", "0"},
      {"convert_addr('10.0.0.1')", "167772161"},
      {"convert_addr('256.0.0.1')", "0"},
      {"__pacIp4('010.001.0.1')", "167837697"},
      {"__pacIp4('1.2.3')", "null"},
      {"__pacIp4('1.2.3.4\\n')", "null"},
  });
}

// Compares shExpMatch with the anchored regular expression it stands for, for every text and
// pattern up to `length` letters of the given alphabets (JavaScript array literals); gives the
// number of pairs compared, or the first pair that differs.
std::string compare_with_expression(const std::string& text_letters, const std::string& pattern_letters, int length) {
  // all() starts from the empty string and extends the newest strings by one letter per round: two
  // letters and length 2 give 1 + 2 + 4 = 7 strings. The expression has no flags, so "." covers
  // one code unit and no line break, and "$" matches at the very end alone. The C++ letters and
  // length complete the call that the raw string leaves open, and the result is the pair count or
  // a two-element array.
  return R"JS((function (textLetters, patternLetters, length) {
    function all(letters, n) {
      var out = [''], last = [''];
      for (var k = 0; k < n; k++) {
        var next = [];
        last.forEach(function (s) { letters.forEach(function (c) { next.push(s + c); }); });
        out = out.concat(next);
        last = next;
      }
      return out;
    }
    function viaExpression(p) {
      var source = '';
      for (var i = 0; i < p.length; i++) {
        var c = p.charAt(i);
        source += c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[\\^$.|+()\[\]{}\/-]/g, '\\$&');
      }
      return new RegExp('^' + source + '$');
    }
    var texts = all(textLetters, length), patterns = all(patternLetters, length), compared = 0;
    for (var i = 0; i < patterns.length; i++) {
      var re = viaExpression(patterns[i]);
      for (var j = 0; j < texts.length; j++, compared++) {
        if (re.test(texts[j]) !== shExpMatch(texts[j], patterns[i])) return [texts[j], patterns[i]];
      }
    }
    return compared;
  })()JS" + text_letters + ", " + pattern_letters + ", " + std::to_string(length) + ")";
}

// The wildcard matcher gives the answers of the anchored regular expression it replaced, for
// every pattern of up to four of "a", "*", "?" and a line break against every text of up to
// four of "a", "b" and a line break.
TEST(PacPrelude, ShExpMatchAnswersAsTheAnchoredExpressionDoes) {
  // The manual clock stays still, so the long comparison does not run into the call's time limit.
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // The raw strings hand the two characters of the line-break escape to JavaScript, which decodes
  // them.
  const std::string compare = compare_with_expression(R"(['a', 'b', '\n'])", R"(['a', '*', '?', '\n'])", 4);
  // Texts: 1 + 3 + 9 + 27 + 81 = 121. Patterns: 1 + 4 + 16 + 64 + 256 = 341. The product, 41261,
  // proves that no pair was left out; a mismatch would print the text and pattern instead.
  EXPECT_EQ(h.eval(compare), "41261");
}

// The same beyond ASCII: a Latin-1 letter, a line break outside ASCII, and the two halves of a
// surrogate pair, alone and together, in texts and patterns of up to three letters.
TEST(PacPrelude, ShExpMatchAnswersAsTheExpressionBeyondAscii) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // U+2028 occurs in the texts but not in the patterns, so there it meets the wildcards and other
  // letters, which must both refuse it.
  const std::string compare = compare_with_expression(R"(['a', '\u00e9', '\u2028', '\ud83d', '\ude00'])",
                                                      R"(['a', '*', '?', '\u00e9', '\ud83d', '\ude00'])", 3);
  // Texts: 1 + 5 + 25 + 125 = 156. Patterns: 1 + 6 + 36 + 216 = 259. Their product is 40404.
  EXPECT_EQ(h.eval(compare), "40404");
}

// The matcher asks whether time is up every few thousand steps and stops when it is.
TEST(PacPrelude, WildcardMatchStopsWhenTimeIsUp) {
  // There are 2^15 starting points with 2^15 letters to compare at each, about 2^30 steps, so the
  // matcher asks for the third time long before it could finish.
  const std::string text(1 << 16, 'a'), pattern = "*" + std::string(1 << 15, 'a') + "b*";
  int asked = 0;
  // Says yes on the third question exactly, so a matcher that ignored the answer would go on
  // asking and raise the count.
  const std::function<bool()> out_of_time = [&asked] { return ++asked == 3; };
  EXPECT_EQ(wildcard_match(text, pattern, out_of_time), WildcardResult::kOutOfTime);
  // Three means that the first two answers let it continue and the third ended it without another
  // question.
  EXPECT_EQ(asked, 3);
  const std::function<bool()> never = [] { return false; };
  // The matcher works on 8-bit and on UTF-16 text. In the second call "?" takes the accented
  // letter as one code unit; in UTF-8 that letter would be two.
  EXPECT_EQ(wildcard_match(std::string_view("a.example"), "*.example", never), WildcardResult::kMatch);
  EXPECT_EQ(wildcard_match(std::u16string_view(u"\u00e9.example"), u"?.example", never), WildcardResult::kMatch);
}

TEST(PacPrelude, NetworkHelpers) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // A malformed address or mask gives false even where a zero mask would accept everything, and so
  // does a name without an IPv4 address. JavaScript takes shift counts modulo 32, so a /0 mask
  // made by shifting 32 places would keep every bit; the /0 rows guard that case. Addresses from
  // 128 upward set the sign bit, so both sides must be compared in the same form. The plain
  // resolver gives the first IPv4 address or null, the Ex one joins the whole list with
  // semicolons.
  check_all(h, {
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('10.1.2.3', '10.0.0.0', '256.0.0.0')", "false"},
      {"isInNet('inner.test', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('v6only.test', '0.0.0.0', '0.0.0.0')", "false"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('200.1.2.3', '200.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('010.001.2.3', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('1000.1.2.3', '0.0.0.0', '0.0.0.0')", "false"},
      {"isInNet('10.1.2.3.', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0')", "false"},
      {"isInNet('nowhere.test', '0.0.0.0', '0.0.0.0')", "false"},
      {"isInNet('dual.test', '192.0.2.7', '255.255.255.255')", "true"},
      {"isInNet('255.255.255.255', '255.255.255.255', '255.255.255.255')", "true"},
      {"isInNet('10.1.2.3', {toString: function () { return '10.0.0.0'; }}, '255.0.0.0')", "true"},
      {"isInNet('10.1.2.3')", "false"},
      {"isInNet('10.1.2.3', {toString: function () { throw new Error('no net'); }}, 'a')", "error: no net"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/8')", "true"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/33')", "false"},
      {"isInNetEx('10.1.2.3', '10.0.0.0')", "false"},
      {"isInNetEx('10.1.2.3', 'fe80::/10')", "false"},
      {"isInNetEx('192.0.2.200', '0.0.0.0/0')", "true"},
      {"isInNetEx('dual.test', '192.0.2.0/24')", "true"},
      {"isInNetEx('v6only.test', '0.0.0.0/0')", "false"},
      {"isInNetEx('10.1.2.3', '10.1.2.3/32')", "true"},
      {"dnsResolve('v6only.test')", "null"},
      {"dnsResolveEx('v6only.test')", "\"2001:db8::1\""},
      {"isResolvable('v6only.test')", "false"},
      {"isResolvableEx('v6only.test')", "true"},
      {"dnsResolve('dual.test')", "\"192.0.2.7\""},
      {"dnsResolveEx('dual.test')", "\"2001:db8::2;192.0.2.7;192.0.2.8\""},
      {"dnsResolve('[::1]')", "\"::1\""},
      {"isResolvable('[::1]')", "true"},
      {"dnsResolve(' 010.1.2.3 ')", "null"},
      {"dnsResolve('2001:DB8:0:0:0:0:0:1')", "\"2001:db8::1\""},
      {"dnsResolveEx('nowhere.test')", "\"\""},
      {"dnsResolve('a'.repeat(254))", "null"},
      {"myIpAddress()", "\"127.0.0.1\""},
      {"myIpAddressEx()", "\"127.0.0.1\""},
      {"typeof __pacResolve('x')", "error: __pacResolve: iki argüman gerekli"},
      {"__pacResolve(1, true)", "error: __pacResolve: host bir metin olmalı"},
      {"__pacResolve('x', 1)", "error: __pacResolve: ex bir mantıksal değer olmalı"},
      {"__pacLog(5)", "error: __pacLog: ileti bir metin olmalı"},
  });
}

TEST(PacPrelude, DnsAnswersAreCachedFor300Seconds) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  EXPECT_EQ(h.eval("dnsResolveEx('nowhere.test')"), "\"\"");
  // Letter case and the trailing space are removed before the cache is consulted, so this is the
  // same entry as above.
  EXPECT_EQ(h.eval("dnsResolveEx('Nowhere.Test ')"), "\"\"");
  // A single lookup for two questions shows that an empty answer is cached like a found one.
  EXPECT_EQ(net.lookups, 1);
  // The entry still holds at 299 s and is asked for anew at exactly 300 s, so its life excludes
  // the last second mark.
  clock.advance(299s);
  h.eval("dnsResolveEx('nowhere.test')");
  EXPECT_EQ(net.lookups, 1);
  clock.advance(1s);
  h.eval("dnsResolveEx('nowhere.test')");
  EXPECT_EQ(net.lookups, 2);
  h.eval("dnsResolve('nowhere.test')");  // the other flag has its own entry
  h.eval("dnsResolve('192.0.2.1')");     // literals never reach the resolver
  h.eval("dnsResolve('a'.repeat(254))");
  // Of the last three calls one reaches the resolver: the plain lookup of the name. The address
  // literal and the name of 254 characters are settled before it, taking the count from 2 to 3.
  EXPECT_EQ(net.lookups, 3);
}

TEST(PacPrelude, MyIpFallsBackAndIsKept300Seconds) {
  core::ManualClock clock;
  int probes = 0;
  auto network = std::make_shared<testing::FakePacNetwork>();
  // The first two probes fail whatever the target. From the third on, one particular target
  // succeeds, so a later call can return an address only by probing again.
  network->on_local_address = [&](const std::string& target) -> std::optional<std::string> {
    ++probes;
    if (target == "10.255.255.255:9" && probes > 2) return "10.9.8.7";
    return std::nullopt;
  };
  // The state is filled in directly and passed to pac_my_ip(), without a script engine in between.
  PacHostState state{network, &clock, {}, {}, nullptr};
  EXPECT_EQ(pac_my_ip(state), "127.0.0.1");
  // Two targets are tried before the loopback fallback is returned.
  EXPECT_EQ(probes, 2);
  clock.advance(299s);
  EXPECT_EQ(pac_my_ip(state), "127.0.0.1");
  // The fallback is cached like a real address, so a failure does not cause new probes on each
  // call.
  EXPECT_EQ(probes, 2);
  // At 300 s the entry has expired. The new probes are numbers three and up, so the real address
  // replaces the fallback.
  clock.advance(1s);
  EXPECT_EQ(pac_my_ip(state), "10.9.8.7");
}

TEST(PacPrelude, DayAndTimeRangesInGmt) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers sat(kSaturday2026_06_13_2330Utc, clock, net);
  // The moment is Saturday 23:30:00 UTC. A range whose start lies after its end wraps: Friday to
  // Monday includes Saturday, and 22 to 2 includes hour 23. December to February wraps as well but
  // leaves out June. Argument counts that fit no known form give false, and so does an unknown day
  // name.
  check_all(sat, {
      {"weekdayRange('FRI', 'MON', 'GMT')", "true"},
      {"weekdayRange('SAT', 'GMT')", "true"},
      {"weekdayRange('sat', 'GMT')", "true"},
      {"weekdayRange('MON', 'FRI', 'GMT')", "false"},
      {"weekdayRange('MON', 'gmt')", "false"},
      {"weekdayRange('XYZ', 'GMT')", "false"},
      {"weekdayRange()", "false"},
      {"timeRange(22, 2, 'GMT')", "true"},
      {"timeRange(23, 'GMT')", "true"},
      {"timeRange(0, 22, 'GMT')", "false"},
      {"timeRange(23, 30, 23, 30, 'GMT')", "true"},
      {"timeRange(23, 30, 1, 23, 30, 1, 'GMT')", "false"},
      {"timeRange(23, 30, 0, 23, 30, 0, 'GMT')", "true"},
      {"timeRange(1, 2, 3, 'GMT')", "false"},
      {"timeRange(1, 2, 3)", "false"},
      {"dateRange(2026, 'GMT')", "true"},
      {"dateRange(13, 'GMT')", "true"},
      {"dateRange('JUN', 'GMT')", "true"},
      {"dateRange('DEC', 'FEB', 'GMT')", "false"},
      {"dateRange('MAY', 'JUL', 'GMT')", "true"},
      {"dateRange(1, 'JUN', 30, 'AUG', 'GMT')", "true"},
      {"dateRange(14, 'JUN', 30, 'AUG', 'GMT')", "false"},
      {"dateRange(1, 'JUN', 2026, 30, 'JUN', 2026, 'GMT')", "true"},
      {"dateRange(1, 'JUN', 'GMT')", "true"},
      {"dateRange(1, 2, 3, 'GMT')", "false"},
      {"dateRange('GMT')", "false"},
  });
  // This date tests the far side of the wraps: January lies after the turn of the year in December
  // to February, and hour 0 lies after midnight in 22 to 2.
  const long long jan_15_2027 = 1799971200000LL;  // Friday 15 January 2027, 00:00 UTC
  Helpers jan(jan_15_2027, clock, net);
  check_all(jan, {
      {"dateRange('DEC', 'FEB', 'GMT')", "true"},
      {"dateRange('JAN', 'MAR', 'GMT')", "true"},
      {"dateRange(2026, 'GMT')", "false"},
      {"timeRange(22, 2, 'GMT')", "true"},
  });
  // An end hour includes the whole of that hour: at 02:59:59 the range 22 to 2 still holds, and
  // one second later, at 03:00:00, it does not.
  const long long three_oclock = 1781406000000LL;  // Sunday 14 June 2026, 03:00:00 UTC
  Helpers three(three_oclock, clock, net);
  EXPECT_EQ(three.eval("timeRange(22, 2, 'GMT')"), "false");
  // The constant is in milliseconds, so subtracting 1000 goes back one second.
  Helpers before_three(three_oclock - 1000, clock, net);
  EXPECT_EQ(before_three.eval("timeRange(22, 2, 'GMT')"), "true");
}

TEST(PacPrelude, RangesWithoutGmtUseLocalTime) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // The script's date counts milliseconds and time_t seconds on POSIX systems, hence the division.
  const std::time_t t = kSaturday2026_06_13_2330Utc / 1000;
  std::tm local{};
  // The expected values are worked out in the machine's own zone, so the test holds wherever it
  // runs; 23:30 UTC may already be Sunday there.
  localtime_r(&t, &local);
  // The order follows std::tm, where weekday 0 is Sunday and month 0 is January, so the fields
  // index the arrays directly.
  static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // Just the single-value forms are used, since they need no assumption about which range the
  // local time falls in.
  check_all(h, {
      {std::string("weekdayRange('") + days[local.tm_wday] + "')", "true"},
      {"timeRange(" + std::to_string(local.tm_hour) + ")", "true"},
      {std::string("dateRange('") + months[local.tm_mon] + "')", "true"},
      {"dateRange(" + std::to_string(local.tm_mday) + ")", "true"},
  });
}

TEST(PacPrelude, AlertLogsTheTextCutTo300Characters) {
  core::ManualClock clock;
  FakeNetwork net;
  Helpers h(kSaturday2026_06_13_2330Utc, clock, net);
  // Opened after the engine is built, so the first captured line belongs to the alert.
  testing::LogCapture log;
  // The object is turned into text through its own toString. alert() returns undefined, which
  // JSON.stringify leaves undefined, so the evaluation ends in an error although the alert has
  // been logged.
  EXPECT_EQ(h.eval("alert({toString() { return 'ü'.repeat(400); }})"), "error: sonuç bir metin değil: undefined");
  std::string expected = "INFO varnisk::net: PAC: ";
  // The limit applies to the script's text and not to the prefix, and it counts characters: 300 of
  // the 400 letters remain, which is 600 bytes in UTF-8.
  for (int i = 0; i < 300; ++i) expected += "ü";
  EXPECT_EQ(log.lines().at(0), expected);
}

}  // namespace
}  // namespace varnisk::pac
