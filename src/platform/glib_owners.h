#pragma once
// Owners for GLib and GIO values, shared by every backend that links GLib (GTK,
// D-Bus, Secret Service, GSettings): each C resource lives in a unique_ptr with
// its release function, never in a naked unref.
#include <gio/gio.h>

#include <memory>

namespace varnisk::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct CharsFree {
  void operator()(gpointer text) const { g_free(text); }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
struct MainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
struct MainLoopUnref {
  void operator()(GMainLoop* loop) const {
    if (loop) g_main_loop_unref(loop);
  }
};
struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const {
    if (schema) g_settings_schema_unref(schema);
  }
};
struct VariantIterFree {
  void operator()(GVariantIter* iter) const {
    if (iter) g_variant_iter_free(iter);
  }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Chars = std::unique_ptr<gchar, CharsFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using MainContext = std::unique_ptr<GMainContext, MainContextUnref>;
using MainLoop = std::unique_ptr<GMainLoop, MainLoopUnref>;
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using VariantIter = std::unique_ptr<GVariantIter, VariantIterFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using Strv = std::unique_ptr<gchar*, StrvFree>;

}  // namespace varnisk::platform::glib
