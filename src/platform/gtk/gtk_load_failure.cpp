#include "platform/gtk/gtk_load_failure.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace varnisk::platform::gtk {

std::optional<LoadFailure> load_failure_of(const GError* error, bool certificate_refused) {
  if (!error) return std::nullopt;
  const GQuark domain = error->domain;
  const int code = error->code;
  // Stopped on purpose: another load took its place, or the program or the engine let it go
  // (an answer refused, a download, content no view shows). None of it is the server's fault.
  // (The window asks again for a load of its own the engine dropped; see on_load_failed.)
  if (domain == WEBKIT_NETWORK_ERROR && code == WEBKIT_NETWORK_ERROR_CANCELLED) return std::nullopt;
  if (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED) return std::nullopt;
  if (domain == WEBKIT_POLICY_ERROR || domain == WEBKIT_PLUGIN_ERROR || domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  if (certificate_refused || (domain == G_TLS_ERROR && code == G_TLS_ERROR_BAD_CERTIFICATE)) {
    return LoadFailure::Certificate;
  }
  if (domain == G_TLS_ERROR) return LoadFailure::Tls;
  if (domain == G_RESOLVER_ERROR) return LoadFailure::NameNotFound;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::Refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::TimedOut;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe: one code
      case G_IO_ERROR_PARTIAL_INPUT:      // the answer ended before it was whole
        return LoadFailure::Reset;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::NameNotFound;
      default:
        break;
    }
  }
  return LoadFailure::Network;
}

}  // namespace varnisk::platform::gtk
