/*
 * Shows a file in the desktop's file manager by sending ShowItems over D-Bus, and falls back to
 * opening the parent folder with xdg-open. reveal does not wait: the reply reaches on_reply later,
 * and any failure there, the timeout included, takes the fallback. Without a bus connection reveal
 * uses the fallback at once.
 */
#include "platform/dbus/dbus_file_manager.h"

#include <gio/gio.h>

#include "core/log.h"
#include "core/url.h"
#include "platform/dbus/dbus_bus.h"
#include "platform/glib_owners.h"
#include "platform/opener.h"

namespace varnisk::platform {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 5000;

void open_holding_folder(const std::filesystem::path& path) {
  if (auto opened = spawn_xdg_open(core::file_url(path.parent_path().string())); !opened) {
    core::log_warn("varnisk::app", "klasör açılamadı: " + opened.error());
  }
}

class DbusFileManager final : public FileManager {
 public:
  explicit DbusFileManager(glib::Object<GDBusConnection> bus) : bus_(std::move(bus)) {}

  Status reveal(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return fail("not an absolute path: " + path.string());
    if (!bus_) {
      open_holding_folder(path);
      return {};
    }
    // A file manager that has to start first may take seconds: the answer comes later, on the loop.
    const std::string uri = core::file_url(path.string());
    // The "^as" format reads a string array up to a null pointer, so the closing nullptr is
    // required. The strings are copied into the variant, so these locals may go when reveal
    // returns.
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus_.get(), kService, kPath, kService, "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &DbusFileManager::on_reply,
                           new std::filesystem::path(path));
    // Success here means only that the request was handed over; a later failure is not reported to
    // the caller.
    return {};
  }

 private:
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the path copy allocated in reveal, so it is freed on success and failure
    // alike.
    std::unique_ptr<std::filesystem::path> path(static_cast<std::filesystem::path*>(data));
    GError* raw = nullptr;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    glib::Error error(raw);
    if (!reply) open_holding_folder(*path);
  }

  glib::Object<GDBusConnection> bus_;
};

}  // namespace

std::unique_ptr<FileManager> make_dbus_file_manager(const std::string& bus_address) {
  auto bus = open_dbus_connection(bus_address);
  // A failed connection is not an error here: the null bus makes each reveal open the folder
  // instead.
  return std::make_unique<DbusFileManager>(bus ? std::move(*bus) : nullptr);
}

}  // namespace varnisk::platform
