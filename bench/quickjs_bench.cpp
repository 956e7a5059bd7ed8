// Cost of evaluating a small script in a fresh engine context.
#include <benchmark/benchmark.h>

extern "C" {
#include "quickjs.h"
}

// Times parsing, running and freeing the result of one script that yields 'DIRECT', since
// 'a.example' lacks the suffix; one runtime and context, made before the loop, serve every
// iteration and are freed context first.
static void BM_QuickJsEvalSmallScript(benchmark::State& state) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  const char source[] = "(function(h){return h.endsWith('.internal') ? 'PROXY gw:3128' : 'DIRECT'})('a.example')";
  for (auto _ : state) {
    JSValue v = JS_Eval(ctx, source, sizeof(source) - 1, "<bench>", JS_EVAL_TYPE_GLOBAL);
    benchmark::DoNotOptimize(v);
    JS_FreeValue(ctx, v);
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}
BENCHMARK(BM_QuickJsEvalSmallScript);
