// The embedded JavaScript engine builds from the pinned npm sources and runs a script.
#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include "quickjs.h"
}

namespace {

struct RuntimeFree {
  void operator()(JSRuntime* rt) const { JS_FreeRuntime(rt); }
};
struct ContextFree {
  void operator()(JSContext* ctx) const { JS_FreeContext(ctx); }
};

std::string eval_to_string(JSContext* ctx, const std::string& source) {
  JSValue value = JS_Eval(ctx, source.c_str(), source.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
  const char* text = JS_ToCString(ctx, value);
  std::string out = text ? text : "";
  JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, value);
  return out;
}

TEST(QuickJs, EvaluatesAProxyFunction) {
  std::unique_ptr<JSRuntime, RuntimeFree> rt(JS_NewRuntime());
  std::unique_ptr<JSContext, ContextFree> ctx(JS_NewContext(rt.get()));
  const std::string script = R"(
    function FindProxyForURL(url, host) {
      return /\.internal$/.test(host) ? "PROXY gw:3128" : "DIRECT";
    }
    [FindProxyForURL("https://a.internal/", "a.internal"),
     FindProxyForURL("https://b.example/", "b.example")].join(";")
  )";
  EXPECT_EQ(eval_to_string(ctx.get(), script), "PROXY gw:3128;DIRECT");
}

TEST(QuickJs, ReportsSyntaxErrorsAsExceptions) {
  std::unique_ptr<JSRuntime, RuntimeFree> rt(JS_NewRuntime());
  std::unique_ptr<JSContext, ContextFree> ctx(JS_NewContext(rt.get()));
  JSValue value = JS_Eval(ctx.get(), "function (", 10, "<test>", JS_EVAL_TYPE_GLOBAL);
  EXPECT_TRUE(JS_IsException(value));
  JS_FreeValue(ctx.get(), JS_GetException(ctx.get()));
  JS_FreeValue(ctx.get(), value);
}

}  // namespace
