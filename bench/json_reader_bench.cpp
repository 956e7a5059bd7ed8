// The JSON reader on hostile shapes: time and the peak of live heap bytes while one
// document is read, as a multiple of the input's size. Targets: time linear in the
// input, and a peak within a small multiple of the input for nesting (deep input is
// refused at the cap) and about what the document itself takes for wide input.
// Counters: "peak_bytes" and "peak_per_input_byte".
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/json.h"

namespace {

// Live heap bytes of this program, counted by the replaced global operators below.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t bytes) {
  const std::size_t now = g_live.fetch_add(bytes) + bytes;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  return text + "1" + std::string(depth, '}');
}

std::string wide_records(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += std::string(i ? "," : "") + R"({"id":"x)" + std::to_string(i) + R"(","n":1})";
  return text + "]";
}

void measure(benchmark::State& st, const std::string& text) {
  std::size_t peak_over_base = 0;
  for (auto _ : st) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto doc = varnisk::core::parse_strict_json(text);
    benchmark::DoNotOptimize(doc);
    peak_over_base = g_peak.load() - base;
  }
  st.counters["peak_bytes"] = static_cast<double>(peak_over_base);
  st.counters["peak_per_input_byte"] = static_cast<double>(peak_over_base) / static_cast<double>(text.size());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// A settings file nested 20,000 deep (40 KB) and a 200 KB answer nested 100,000 deep.
void BM_DeepArrays(benchmark::State& st) { measure(st, nested_arrays(static_cast<std::size_t>(st.range(0)))); }
BENCHMARK(BM_DeepArrays)->Arg(20000)->Arg(100000);

void BM_DeepObjects(benchmark::State& st) { measure(st, nested_objects(static_cast<std::size_t>(st.range(0)))); }
BENCHMARK(BM_DeepObjects)->Arg(20000);

// Nesting right at the cap, accepted.
void BM_ArraysAtTheCap(benchmark::State& st) { measure(st, nested_arrays(varnisk::core::kMaxJsonDepth)); }
BENCHMARK(BM_ArraysAtTheCap);

// Wide documents: the cost must grow linearly with the count.
void BM_WideRecords(benchmark::State& st) { measure(st, wide_records(static_cast<std::size_t>(st.range(0)))); }
BENCHMARK(BM_WideRecords)->Arg(10000)->Arg(100000);

}  // namespace

// These replace the global operators, so the free below does pair with the malloc above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // The size sits in front of the block so that delete can subtract it.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  note_allocation(size);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(*block);
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
