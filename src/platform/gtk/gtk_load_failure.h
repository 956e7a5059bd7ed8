#pragma once
// What a failed load of a window's page was, from the engine's error: the
// network's failures by their cause, and none for a load that was stopped on
// purpose (another navigation, a refused answer, a download).
#include <glib.h>

#include <optional>

#include "platform/desktop.h"

namespace varnisk::platform::gtk {

// `certificate_refused`: the view said the load failed on the server's certificate
// ("load-failed-with-tls-errors") before it reported the error.
std::optional<LoadFailure> load_failure_of(const GError* error, bool certificate_refused);

}  // namespace varnisk::platform::gtk
