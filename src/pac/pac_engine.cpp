/*
 * Runs a proxy auto-config script in QuickJS and turns its reply into a proxy URL or a direct
 * connection. run_pac_engine is the loop: it loads the script when due, waits for a query and puts
 * the answer into that query's slot. PacEngineHost keeps the current PacEngine and the time of the
 * next load. PacEngine owns one runtime and context, and its deadline is shared with the interrupt
 * handler and the host functions. A failed call, or having no engine yet, gives the asker a direct
 * connection.
 */
#include "pac/pac_engine.h"

#include "core/log.h"
#include "core/text.h"

namespace varnisk::pac {
namespace {

struct RuntimeFree {
  void operator()(JSRuntime* rt) const { JS_FreeRuntime(rt); }
};
struct ContextFree {
  void operator()(JSContext* ctx) const { JS_FreeContext(ctx); }
};

// Script code stops once the clock has passed this instant.
struct Deadline {
  const core::Clock* clock;
  std::chrono::steady_clock::time_point at;
};

// QuickJS calls this now and then while script code runs; a nonzero result ends the script with an
// error it cannot catch. `opaque` is the engine's Deadline, which must outlive the runtime.
int interrupt_at_deadline(JSRuntime*, void* opaque) {
  const auto* deadline = static_cast<const Deadline*>(opaque);
  return deadline->clock->steady_now() > deadline->at ? 1 : 0;
}

// Converting an object can run the script's own toString, which may throw. That exception is taken
// and freed here so it does not stay pending, and the text is then empty.
std::string js_text(JSContext* ctx, JSValueConst value) {
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return {};
  }
  std::string out(text, len);
  JS_FreeCString(ctx, text);
  return out;
}

// Functions are tested before the fallback because they are objects too. The names are literals,
// so the pointer stays valid after the value is freed.
const char* type_name(JSContext* ctx, JSValueConst value) {
  if (JS_IsString(value)) return "string";
  if (JS_IsNumber(value)) return "number";
  if (JS_IsBool(value)) return "boolean";
  if (JS_IsNull(value)) return "null";
  if (JS_IsUndefined(value)) return "undefined";
  if (JS_IsSymbol(value)) return "symbol";
  if (JS_IsFunction(ctx, value)) return "function";
  return "object";
}

// A thrown value that is not an Error: its type and content, e.g. string "boom" or object {"a":1}.
std::string render_thrown(JSContext* ctx, JSValueConst value) {
  std::string content;
  if (JS_IsObject(value) && !JS_IsFunction(ctx, value)) {
    JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
    // A cyclic object makes the conversion throw. The exception is dropped and the content stays
    // empty, so the plain text below is used, such as [object Object].
    if (JS_IsException(json)) JS_FreeValue(ctx, JS_GetException(ctx));
    else if (JS_IsString(json)) content = js_text(ctx, json);
    JS_FreeValue(ctx, json);
  }
  if (content.empty()) {
    if (JS_IsString(value)) {
      // JSON quotes and escapes the string, so a line break inside it cannot split the log line.
      JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
      content = js_text(ctx, json);
      JS_FreeValue(ctx, json);
    } else {
      content = js_text(ctx, value);
    }
  }
  // The script decides how long a thrown value is, so the text is cut to 200 code points, type
  // name included.
  return core::first_code_points(std::string(type_name(ctx, value)) + " " + content, 200);
}

// Takes the pending exception and describes it: an Error's message, "istisna" without one.
std::string describe_exception(JSContext* ctx) {
  JSValue thrown = JS_GetException(ctx);
  std::string text;
  if (JS_IsError(ctx, thrown)) {
    JSValue message = JS_GetPropertyStr(ctx, thrown, "message");
    // `message` may be a getter that throws; its exception is cleared, and the value then falls to
    // "istisna" as any message that is not a string does.
    if (JS_IsException(message)) JS_FreeValue(ctx, JS_GetException(ctx));
    text = JS_IsString(message) ? js_text(ctx, message) : "istisna";
    JS_FreeValue(ctx, message);
  } else {
    text = render_thrown(ctx, thrown);
  }
  JS_FreeValue(ctx, thrown);
  return text;
}

bool is_usable_target(std::string_view target) {
  for (char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return !target.empty();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

PacAnswer parse_pac_answer(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(';', start);
    const auto entry = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto words = core::split_unicode_white_space(entry);
    if (!words.empty()) {
      const std::string keyword = ascii_upper(words[0]);
      if (keyword == "DIRECT") return std::nullopt;
      const bool usable = words.size() > 1 && is_usable_target(words[1]);
      if (usable && (keyword == "PROXY" || keyword == "HTTP")) return "http://" + std::string(words[1]);
      if (usable && keyword == "HTTPS") return "https://" + std::string(words[1]);
    }
    if (end == std::string_view::npos) return std::nullopt;
    // After a trailing semicolon `start` equals the text's length, which substr accepts; the last
    // entry is then empty and skipped.
    start = end + 1;
  }
}

// One runtime and context with the host functions, the prelude and the script loaded.
class PacEngine {
 public:
  // Works on a new engine and discards it on failure, so an engine already in use is not touched.
  static Result<std::unique_ptr<PacEngine>> build(const std::string& script, const PacEngineOptions& options) {
    std::unique_ptr<PacEngine> engine(new PacEngine(options));
    if (auto built = engine->build_from(script); !built) return fail(built.error());
    return engine;
  }

  Result<std::string> call(const std::string& url, const std::string& host) {
    JSContext* ctx = context_.get();
    // Measure the stack limit from where the script runs now, not from where the runtime was made.
    JS_UpdateStackTop(runtime_.get());
    // Each call gets its own time allowance, and the host functions see the same instant through
    // their pointer to it.
    deadline_->at = deadline_->clock->steady_now() + kPacCallLimit;
    JSValue global = JS_GetGlobalObject(ctx);
    // Looked up anew for each call, because the script may have replaced the function since the
    // build; hence also the test below.
    JSValue fn = JS_GetPropertyStr(ctx, global, use_ex_ ? "FindProxyForURLEx" : "FindProxyForURL");
    JS_FreeValue(ctx, global);
    if (JS_IsException(fn)) return fail(describe_exception(ctx));
    if (!JS_IsFunction(ctx, fn)) {
      JS_FreeValue(ctx, fn);
      return fail(std::string(use_ex_ ? "FindProxyForURLEx" : "FindProxyForURL") + " bir işlev değil");
    }
    JSValue args[2] = {JS_NewStringLen(ctx, url.data(), url.size()), JS_NewStringLen(ctx, host.data(), host.size())};
    JSValue result = JS_Call(ctx, fn, JS_UNDEFINED, 2, args);
    // JS_Call does not take over the arguments or the function, so they are freed here whether or
    // not the call threw.
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, fn);
    if (JS_IsException(result)) return fail(describe_exception(ctx));
    // Nothing is converted: a script that returns null fails with the type name "null" in the
    // error text.
    if (!JS_IsString(result)) {
      std::string what = type_name(ctx, result);
      JS_FreeValue(ctx, result);
      return fail("sonuç bir metin değil: " + what);
    }
    std::string text = js_text(ctx, result);
    JS_FreeValue(ctx, result);
    return text;
  }

 private:
  // host_ stores the address of deadline_->at, so deadline_ must be declared before it; as a heap
  // object it keeps that address.
  explicit PacEngine(const PacEngineOptions& options)
      : deadline_(std::make_unique<Deadline>(Deadline{options.clock, {}})),
        host_(std::make_unique<PacHostState>(PacHostState{options.network, options.clock, {}, {}, &deadline_->at})) {}

  // The order is fixed: limits and the interrupt handler come before any script code, and the host
  // functions and the prelude before the script, which can then use both. The deadline is set
  // once, so prelude and script share kPacBuildLimit.
  Status build_from(const std::string& script) {
    runtime_.reset(JS_NewRuntime());
    if (!runtime_) return fail("JavaScript çalışma ortamı kurulamadı");
    JS_SetMemoryLimit(runtime_.get(), kPacMemoryLimit);
    JS_SetMaxStackSize(runtime_.get(), kPacStackLimit);
    JS_UpdateStackTop(runtime_.get());
    deadline_->at = deadline_->clock->steady_now() + kPacBuildLimit;
    JS_SetInterruptHandler(runtime_.get(), interrupt_at_deadline, deadline_.get());
    context_.reset(JS_NewContext(runtime_.get()));
    if (!context_) return fail("JavaScript bağlamı kurulamadı");
    if (!install_pac_host_functions(context_.get(), host_.get())) return fail(describe_exception(context_.get()));
    if (auto ok = eval_global(pac_prelude(), "<pac-prelude>"); !ok) return fail("PAC yardımcıları: " + ok.error());
    if (script.find('\0') != std::string::npos) return fail("PAC betiği: betikte NUL karakteri var");
    if (auto ok = eval_global(script, "<pac>"); !ok) return fail("PAC betiği: " + ok.error());
    const bool plain = global_is_function("FindProxyForURL");
    const bool ex = global_is_function("FindProxyForURLEx");
    if (!plain && !ex) return fail("PAC betiğinde FindProxyForURL yok");
    // When the script defines both functions, the Ex form is the one called.
    use_ex_ = ex;
    return {};
  }

  Status eval_global(std::string_view source, const char* name) {
    // QuickJS wants a NUL after the text.
    const std::string text(source);
    // Global evaluation lets the script see what the prelude declared. Strict mode applies to
    // both, so assigning to an undeclared name throws.
    JSValue value = JS_Eval(context_.get(), text.c_str(), text.size(), name, JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(value)) return fail(describe_exception(context_.get()));
    JS_FreeValue(context_.get(), value);
    return {};
  }

  // Sees only properties of the global object: a function declaration or a var counts, a top-level
  // const does not.
  bool global_is_function(const char* name) {
    JSContext* ctx = context_.get();
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue value = JS_GetPropertyStr(ctx, global, name);
    const bool is_function = JS_IsFunction(ctx, value);
    JS_FreeValue(ctx, value);
    JS_FreeValue(ctx, global);
    return is_function;
  }

  // Order matters: the context goes before the runtime, the caches after both.
  std::unique_ptr<Deadline> deadline_;
  std::unique_ptr<PacHostState> host_;
  std::unique_ptr<JSRuntime, RuntimeFree> runtime_;
  std::unique_ptr<JSContext, ContextFree> context_;
  bool use_ex_ = false;
};

// next_load_ starts at the present moment, so the first load_due() is true and the loop loads
// before it waits.
PacEngineHost::PacEngineHost(PacLoader loader, PacEngineOptions options)
    : loader_(std::move(loader)), options_(std::move(options)), next_load_(options_.clock->steady_now()) {}

// Defined here because destroying the owned PacEngine needs its complete type, which only this
// file has.
PacEngineHost::~PacEngineHost() = default;

bool PacEngineHost::load_due() const { return options_.clock->steady_now() >= next_load_; }

std::chrono::steady_clock::duration PacEngineHost::wait_time() const {
  const auto left = next_load_ - options_.clock->steady_now();
  // An overdue load gives a negative remainder, which becomes 10 ms; with 3 s left the wait is 3
  // s.
  return std::max<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10));
}

// engine_ is replaced only by a successful build, so after a failed reload the previous script
// goes on answering.
void PacEngineHost::load() {
  auto script = loader_();
  Result<std::unique_ptr<PacEngine>> built = script ? PacEngine::build(*script, options_) : fail(script.error());
  if (built) {
    core::log_info("varnisk::net", "PAC yüklendi");
    engine_ = std::move(built.value());
    last_load_error_.clear();
    next_load_ = options_.clock->steady_now() + kPacReloadInterval;
    return;
  }
  last_load_error_ = built.error();
  core::log_warn("varnisk::net", "PAC yüklenemedi: " + built.error());
  // With an old engine still working the usual interval will do; without one the retry interval
  // applies.
  next_load_ = options_.clock->steady_now() + (engine_ ? kPacReloadInterval : kPacRetryInterval);
}

// Gives the script's raw text and its errors, where answer() parses the text and turns failures
// into a direct connection.
Result<std::string> PacEngineHost::evaluate(const std::string& url, const std::string& host) {
  if (!engine_) return fail("PAC yüklü değil");
  return engine_->call(url, host);
}

PacAnswer PacEngineHost::answer(const std::string& url, const std::string& host) {
  if (!engine_) return std::nullopt;
  auto text = engine_->call(url, host);
  if (!text) {
    core::log_info("varnisk::net", "PAC değerlendirme hatası (" + host + "): " + text.error());
    return std::nullopt;
  }
  return parse_pac_answer(*text);
}

// The loader returns a copy of the text on each call, so a later reload builds from the same
// script. A host is handed out only when its first load succeeded.
Result<std::unique_ptr<PacEngineHost>> load_pac_engine_from_text(std::string script, PacEngineOptions options) {
  auto host = std::make_unique<PacEngineHost>(
      [script = std::move(script)]() -> Result<std::string> { return script; }, std::move(options));
  host->load();
  if (!host->loaded()) return fail(host->last_load_error());
  return host;
}

// Loads happen between queries on this same thread, so queries sent during a load wait in the
// channel. Returning destroys the receiver, after which sends fail.
void run_pac_engine(PacQueryReceiver receiver, PacLoader loader, PacEngineOptions options) {
  PacEngineHost engine(std::move(loader), std::move(options));
  for (;;) {
    if (engine.load_due()) engine.load();
    bool closed = false;
    auto query = receiver.receive_for(engine.wait_time(), closed);
    if (closed) return;
    // The result of put() is not needed: false only means that the asker has stopped waiting.
    if (query) query->reply->put(engine.answer(query->url, query->host));
  }
}

}  // namespace varnisk::pac
