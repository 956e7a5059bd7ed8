#pragma once
// The file manager over the session bus: org.freedesktop.FileManager1's
// ShowItems opens the holding folder with the item selected. Where no file
// manager answers (or there is no bus), the holding folder opens with xdg-open.
#include <memory>
#include <string>

#include "platform/file_manager.h"

namespace varnisk::platform {

// The session bus (or the given address) when it answers; the fallback alone otherwise.
std::unique_ptr<FileManager> make_dbus_file_manager(const std::string& bus_address = {});

}  // namespace varnisk::platform
