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

// The race this provokes shows as one GLib critical (the library builds its host proxy without
// a connection). Under G_DEBUG=fatal-criticals (the desktop check) that one is expected while an
// answer is held back; every other critical still ends the test program.
gboolean abort_unless_the_race(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  const bool race = (g_delay_ms != 0 || g_pending > 0) && (level & G_LOG_LEVEL_CRITICAL) != 0 &&
                    g_strcmp0(domain, "GLib-GIO") == 0 && message && std::strstr(message, "g_dbus_proxy_new: ");
  return race ? FALSE : TRUE;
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
  g_timeout_add(g_delay_ms, [](gpointer data) -> gboolean {
    auto* held = static_cast<HeldAnswer*>(data);
    held->callback(held->source, held->result, held->data);
    --g_pending;
    if (held->source) g_object_unref(held->source);
    g_object_unref(held->result);
    delete held;
    return G_SOURCE_REMOVE;
  }, held);
}

}  // namespace

SlowTrayBusGet::SlowTrayBusGet(std::chrono::milliseconds delay) {
  g_delay_ms = static_cast<guint>(delay.count());
  g_test_log_set_fatal_handler(&abort_unless_the_race, nullptr);
}
SlowTrayBusGet::~SlowTrayBusGet() { g_delay_ms = 0; }
int SlowTrayBusGet::held() { return g_held; }

}  // namespace varnisk::testing

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using namespace varnisk::testing;
  if (g_delay_ms == 0 || !called_by_tray_library(__builtin_return_address(0))) {
    real_bus_get()(bus_type, cancellable, callback, user_data);
    return;
  }
  ++g_pending;
  real_bus_get()(bus_type, cancellable, &hold_answer, new HeldAnswer{callback, user_data});
}
#endif
