// The causes of a failed page load, from the engine's errors: one row per error the engine
// reports (WebKit's own, and GIO's, TLS's and the resolver's that it passes on).
#include "platform/gtk/gtk_load_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {
namespace {

// Table-driven: each row is turned into a real GError and handed to load_failure_of together with
// the flag, and the answer is compared with the row's cause. An empty optional stands for a load
// that was stopped rather than one that failed.
TEST(GtkLoadFailure, EachErrorOfTheEngineHasItsCauseAndAStoppedLoadHasNone) {
  struct Case {
    // Domain and code count only as a pair, since each GLib error domain numbers its codes on its
    // own.
    GQuark domain;
    int code;
    // Passed beside the error, not inside it. It turns WebKit's general FAILED into Certificate,
    // yet a CANCELLED load with it set still has no cause: being stopped outranks the refusal.
    bool certificate_refused;
    std::optional<LoadFailure> expected;
  };
  // Const rather than constexpr, because the domain macros are calls that look up a quark at run
  // time.
  const Case cases[] = {
      {G_TLS_ERROR, G_TLS_ERROR_MISC, false, LoadFailure::Tls},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, false, LoadFailure::Tls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, false, LoadFailure::Tls},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, LoadFailure::Certificate},
      // The view said it refused the certificate; whatever error it then reports, that is the cause.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true, LoadFailure::Certificate},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, LoadFailure::Refused},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, false, LoadFailure::Reset},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, false, LoadFailure::Reset},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false, LoadFailure::TimedOut},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, LoadFailure::NameNotFound},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, false, LoadFailure::NameNotFound},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, false, LoadFailure::NameNotFound},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, false, LoadFailure::Network},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, false, LoadFailure::Network},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, false, LoadFailure::Network},
      {g_quark_from_static_string("soup-session-error-quark"), 0, false, LoadFailure::Network},
      // Stopped on purpose: no failure.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false, std::nullopt},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true, std::nullopt},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, false, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, false, std::nullopt},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, false, std::nullopt},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message is the same for every row, so only domain, code and flag can tell the rows
    // apart.
    glib::Error error(g_error_new_literal(c.domain, c.code, "the engine's words"));
    // EXPECT lets the remaining rows run after a mismatch; the streamed domain, code and flag
    // identify the row, which has no name.
    EXPECT_EQ(load_failure_of(error.get(), c.certificate_refused), c.expected)
        << g_quark_to_string(c.domain) << " " << c.code << (c.certificate_refused ? " after a refused certificate" : "");
  }
  // Outside the table because g_error_new_literal cannot produce a null error.
  EXPECT_EQ(load_failure_of(nullptr, false), std::nullopt);
}

}  // namespace
}  // namespace varnisk::platform::gtk
