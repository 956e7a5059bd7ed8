// Cost of a PAC answer: an uncached evaluation of a 50-rule script on the engine,
// and the resolver's cached path that nearly every request takes. Where Debian's
// libpacparser-dev is installed, the same query on pacparser runs beside it.
#include <benchmark/benchmark.h>

#include <thread>

#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"

#ifdef VARNISK_BENCH_PACPARSER
#include <pacparser.h>
#endif

namespace {

using namespace varnisk;

// Fifty rules of the kinds organisations write, the matching one near the end.
std::string fifty_rule_script() {
  std::string s = "function FindProxyForURL(url, host) {\n"
                  "  if (isPlainHostName(host)) return 'DIRECT';\n";
  for (int i = 0; i < 12; ++i)
    s += "  if (shExpMatch(host, '*.app" + std::to_string(i) + ".corp.example')) return 'PROXY p" + std::to_string(i) + ":8080';\n";
  for (int i = 0; i < 12; ++i)
    s += "  if (dnsDomainIs(host, '.dept" + std::to_string(i) + ".example')) return 'PROXY d" + std::to_string(i) + ":3128';\n";
  for (int i = 0; i < 12; ++i)
    s += "  if (isInNet(host, '10." + std::to_string(i) + ".0.0', '255.255.0.0')) return 'DIRECT';\n";
  for (int i = 0; i < 12; ++i)
    s += "  if (shExpMatch(url, 'https://portal" + std::to_string(i) + ".example/*')) return 'PROXY w:80';\n";
  s += "  if (localHostOrDomainIs(host, 'intranet.example')) return 'DIRECT';\n"
       "  return 'PROXY gw.example:3128; DIRECT';\n}\n";
  return s;
}

// Every name at one documentation address, and a fixed local address: no network.
class OfflineNetwork final : public pac::PacNetwork {
 public:
  std::vector<std::string> resolve(const std::string&) const override { return {"192.0.2.10"}; }
  std::optional<std::string> local_address_towards(const std::string&) const override { return "192.0.2.2"; }
};

pac::PacEngineOptions offline_options() {
  pac::PacEngineOptions options;
  options.network = std::make_shared<OfflineNetwork>();
  return options;
}

void BM_PacUncached50Rules(benchmark::State& state) {
  auto engine = pac::load_pac_engine_from_text(fifty_rule_script(), offline_options());
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  const std::string url = "https://www.outside.example/";
  const std::string host = "www.outside.example";
  for (auto _ : state) benchmark::DoNotOptimize((*engine)->answer(url, host));
}
BENCHMARK(BM_PacUncached50Rules);

#ifdef VARNISK_BENCH_PACPARSER
// The same query on pacparser; its isInNet asks the global dnsResolve, which the script sets to
// the same fixed answer the engine's hooks give.
void BM_PacparserUncached50Rules(benchmark::State& state) {
  if (!pacparser_init()) {
    state.SkipWithError("pacparser_init");
    return;
  }
  const std::string script = "function dnsResolve(host) { return '192.0.2.10'; }\n" + fifty_rule_script();
  if (pacparser_parse_pac_string(script.c_str())) {
    for (auto _ : state)
      benchmark::DoNotOptimize(pacparser_find_proxy("https://www.outside.example/", "www.outside.example"));
  } else {
    state.SkipWithError("pacparser_parse_pac_string");
  }
  pacparser_cleanup();
}
BENCHMARK(BM_PacparserUncached50Rules);
#endif

void BM_PacCachedAnswer(benchmark::State& state) {
  auto ends = pac::make_pac_channel();
  const std::string script = fifty_rule_script();
  std::thread thread(pac::run_pac_engine, std::move(ends.receiver),
                     [script]() -> Result<std::string> { return script; }, offline_options());
  {
    pac::PacResolver resolver("bench", std::move(ends.sender));
    pac::pac_proxy_for_url(resolver, "https://www.outside.example/first");
    for (auto _ : state) benchmark::DoNotOptimize(pac::pac_proxy_for_url(resolver, "https://www.outside.example/a/b?c=d"));
  }
  thread.join();
}
BENCHMARK(BM_PacCachedAnswer);

// A cache miss through the engine thread: the channel hop plus one evaluation.
void BM_PacMissThroughThread(benchmark::State& state) {
  auto ends = pac::make_pac_channel();
  const std::string script = fifty_rule_script();
  std::thread thread(pac::run_pac_engine, std::move(ends.receiver),
                     [script]() -> Result<std::string> { return script; }, offline_options());
  {
    pac::PacResolver resolver("bench", std::move(ends.sender));
    pac::pac_proxy_for_url(resolver, "https://warm.example/");
    std::uint64_t n = 0;
    for (auto _ : state)
      benchmark::DoNotOptimize(pac::pac_proxy_for_url(resolver, "https://h" + std::to_string(n++) + ".example/"));
  }
  thread.join();
}
BENCHMARK(BM_PacMissThroughThread);

}  // namespace
