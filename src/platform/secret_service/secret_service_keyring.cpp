/*
 * Reads, stores and clears one token per server through libsecret's asynchronous calls, while its
 * callers see blocking methods with a time limit. A thread owned by the keyring runs a private
 * GLib main loop. Each operation packs a start and a finish function and passes them to call,
 * which queues the start on that loop and waits on a future. The completion callback runs on the
 * loop's thread, turns the result into an Outcome and fulfils the promise. The state of a call is
 * reference counted, so it outlives a caller that has stopped waiting.
 */
#include "platform/secret_service/secret_service_keyring.h"

#include <libsecret/secret.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/glib_owners.h"

namespace varnisk::platform {
namespace {

constexpr const char* kService = "com.varnisk.hub";

// The attribute names here must match those passed to the lookup, store and clear calls. Being
// static, the schema stays valid for operations still running after their caller returned.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.varnisk.hub.SessionToken",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

using ErrorPtr = glib::Error;

// Every call answers with an optional text: the token of a lookup, nothing for the others.
using Outcome = Result<std::optional<std::string>>;
using StartFn = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
using FinishFn = std::function<Outcome(GAsyncResult*)>;

// Shared between the waiting caller and the loop's thread; the last reference to go frees it.
struct PendingCall {
  StartFn start;
  FinishFn finish;
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  std::promise<Outcome> done;
};
using PendingRef = std::shared_ptr<PendingCall>;

// The message is copied into the result before the wrapper goes out of scope; the fallback covers
// a failure that set no error.
Outcome error_outcome(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  return fail(error ? std::string(error->message) : std::string(fallback));
}

class SecretServiceKeyring final : public SecretKeyring {
 public:
  explicit SecretServiceKeyring(std::chrono::milliseconds timeout)
      : timeout_(timeout), context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    // With the context as the thread's default, asynchronous calls started on this thread also
    // complete on it. The thread starts in the constructor's body, when context_ and loop_ already
    // exist.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }

  // The quit is queued on the context instead of called directly: a quit that came before
  // g_main_loop_run would be lost, while a queued one waits until the loop runs. Joining here
  // keeps the context and loop alive until the thread is done with them.
  ~SecretServiceKeyring() override {
    g_main_context_invoke(context_.get(), [](gpointer loop) {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_.get());
    thread_.join();
  }

  Result<std::optional<std::string>> read(std::string_view server) override {
    // An owned copy, because the start function runs on another thread and may do so after a
    // timed-out caller's view is gone.
    const std::string key(server);
    return call(
        [key](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_lookup(token_schema(), c, cb, data, "service", kService, "server", key.c_str(), nullptr);
        },
        [](GAsyncResult* result) -> Outcome {
          GError* error = nullptr;
          gchar* secret = secret_password_lookup_finish(result, &error);
          if (error) return error_outcome(error, "lookup failed");
          // No secret and no error means that no item matched, which is a successful empty answer.
          if (!secret) return std::optional<std::string>{};
          std::string token(secret);
          secret_password_free(secret);
          return std::optional<std::string>{std::move(token)};
        });
  }

  Status write(std::string_view server, std::string_view token) override {
    const std::string key(server), value(token), label = "Varnisk Hub (" + std::string(server) + ")";
    auto outcome = call(
        [key, value, label](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          // An item that already has the same attributes is replaced, so a server keeps one token.
          // The label is only what the user sees in a keyring program.
          secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb, data,
                                "service", kService, "server", key.c_str(), nullptr);
        },
        [](GAsyncResult* result) -> Outcome {
          GError* error = nullptr;
          if (!secret_password_store_finish(result, &error)) return error_outcome(error, "store failed");
          return std::optional<std::string>{};
        });
    if (!outcome) return fail(outcome.error());
    return {};
  }

  Status erase(std::string_view server) override {
    const std::string key(server);
    auto outcome = call(
        [key](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_clear(token_schema(), c, cb, data, "service", kService, "server", key.c_str(), nullptr);
        },
        [](GAsyncResult* result) -> Outcome {
          GError* error = nullptr;
          // False without an error: there was nothing to clear.
          if (!secret_password_clear_finish(result, &error) && error) return error_outcome(error, "clear failed");
          return std::optional<std::string>{};
        });
    if (!outcome) return fail(outcome.error());
    return {};
  }

 private:
  // Starts the call on the private context and waits for its answer or the timeout;
  // a call that times out is cancelled and its late answer dropped.
  Outcome call(StartFn start, FinishFn finish) {
    auto pending = std::make_shared<PendingCall>();
    pending->start = std::move(start);
    pending->finish = std::move(finish);
    auto answer = pending->done.get_future();
    // The queued source owns one heap-allocated reference, deleted by the notify function once
    // start_call has run.
    g_main_context_invoke_full(context_.get(), G_PRIORITY_DEFAULT, &SecretServiceKeyring::start_call,
                               new PendingRef(pending), [](gpointer p) { delete static_cast<PendingRef*>(p); });
    if (answer.wait_for(timeout_) == std::future_status::ready) return answer.get();
    // If start_call has not run yet, it will start with a cancellable that is already cancelled. A
    // late answer goes into a promise whose future nobody reads.
    g_cancellable_cancel(pending->cancellable.get());
    return fail("secret service did not answer");
  }

  static gboolean start_call(gpointer data) {
    const PendingRef& pending = *static_cast<PendingRef*>(data);
    // The callback gets a reference of its own, since the one in data goes away with the source.
    pending->start(pending->cancellable.get(), &SecretServiceKeyring::call_done, new PendingRef(pending));
    return G_SOURCE_REMOVE;
  }

  static void call_done(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the reference made in start_call, so it is freed when this callback ends.
    std::unique_ptr<PendingRef> pending(static_cast<PendingRef*>(data));
    (*pending)->done.set_value((*pending)->finish(result));
  }

  std::chrono::milliseconds timeout_;
  glib::MainContext context_;
  glib::MainLoop loop_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<SecretKeyring> make_secret_service_keyring(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceKeyring>(timeout);
}

}  // namespace varnisk::platform
