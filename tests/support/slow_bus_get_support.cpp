#ifdef VARNISK_HAVE_DESKTOP
#include "support/slow_bus_get.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace varnisk::testing {
namespace {

// Only the main thread changes these, before and after the tray is made.
guint g_delay_ms = 0;
int g_held = 0;
int g_pending = 0;  // answers held back and not yet handed to the library
int g_races_lost = 0;
guint g_quiet_handler = 0;

// The race shows as one GLib critical from the library (it builds its host proxy without a
// connection); the tray makes the item again.
bool is_the_race(const gchar* domain, GLogLevelFlags level, const gchar* message) {
  return (level & G_LOG_LEVEL_CRITICAL) != 0 && g_strcmp0(domain, "GLib-GIO") == 0 && message &&
         std::strstr(message, "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed");
}

// Only that one passes under fatal criticals.
gboolean abort_unless_the_race(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  return is_the_race(domain, level, message) ? FALSE : TRUE;
}

// Provoked by a held answer, it is what the test wants: counted, not printed. Everything else
// prints as GLib would.
void count_provoked_races(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (g_pending > 0 && is_the_race(domain, level, message)) {
    ++g_races_lost;
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

BusGet real_bus_get() {
  static const auto real = reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get"));
  return real;
}

bool called_by_tray_library(void* return_address) {
  Dl_info info{};
  return dladdr(return_address, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

struct HeldAnswer {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

void hold_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* held = static_cast<HeldAnswer*>(data);
  held->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
  held->result = G_ASYNC_RESULT(g_object_ref(result));
  ++g_held;
  ++g_pending;
  g_timeout_add(g_delay_ms, [](gpointer data) -> gboolean {
    auto* held = static_cast<HeldAnswer*>(data);
    --g_pending;
    held->callback(held->source, held->result, held->data);
    if (held->source) g_object_unref(held->source);
    g_object_unref(held->result);
    delete held;
    return G_SOURCE_REMOVE;
  }, held);
}

}  // namespace

SlowTrayBusGet::SlowTrayBusGet(std::chrono::milliseconds delay) { g_delay_ms = static_cast<guint>(delay.count()); }
SlowTrayBusGet::~SlowTrayBusGet() { g_delay_ms = 0; }
int SlowTrayBusGet::held() { return g_held; }
int SlowTrayBusGet::races_lost() { return g_races_lost; }

void let_the_tray_race_critical_pass() {
  g_test_log_set_fatal_handler(&abort_unless_the_race, nullptr);
  if (g_quiet_handler == 0) {
    // A fatal critical carries the fatal flag: the handler takes both.
    g_quiet_handler = g_log_set_handler(
        "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        &count_provoked_races, nullptr);
  }
}

}  // namespace varnisk::testing

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using namespace varnisk::testing;
  if (g_delay_ms == 0 || !called_by_tray_library(__builtin_return_address(0))) {
    real_bus_get()(bus_type, cancellable, callback, user_data);
    return;
  }
  real_bus_get()(bus_type, cancellable, &hold_answer, new HeldAnswer{callback, user_data});
}
#endif
