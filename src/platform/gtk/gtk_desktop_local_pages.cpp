// The program's own pages on the local scheme, served from the page source.
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include "core/url.h"
#include "platform/gtk/gtk_desktop_impl.h"

namespace varnisk::platform::gtk {
namespace {

// Answers the engine's requests for the local scheme and tells local pages which language to
// speak. A request's host is checked first, then its path goes to the page source, and the body
// found there is handed to the engine as a memory stream with a content type and a framing policy.
// The language goes another way, as a user script added to a content manager, which carries the
// value `pages_language` had when it was added.
template <typename T>
using GPtr = glib::Object<T>;
using GErrorPtr = glib::Error;

// Only the text after the last dot counts, and case matters: "/app.min.js" gives "js", while
// "/A.PNG" or a path without a dot falls through to the plain byte type.
std::string content_type_of(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Local pages may be framed only by the program's own pages.
constexpr const char* kLocalPagePolicy = "frame-ancestors 'self'";

}  // namespace

void GtkDesktop::Impl::serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto origin = core::origin_of(uri ? uri : "");
  std::optional<LocalPage> page;
  if (origin && origin->host == core::kLocalHost && impl->pages) {
    page = impl->pages(webkit_uri_scheme_request_get_path(request));
  }
  // A foreign host, an absent page source and an unknown path all end in the same "not found".
  if (!page) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The body moves to the heap so the bytes can point into it without a copy; it must outlive this
  // call, and the free function deletes it with the last reference.
  auto* body = new std::string(std::move(page->body));
  glib::Bytes bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  // The stream holds its own reference, so the body stays until the engine has read it.
  bytes.reset();
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  const std::string type = page->content_type.empty() ? content_type_of(webkit_uri_scheme_request_get_path(request))
                                                      : page->content_type;
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kLocalPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkDesktop::Impl::add_pages_language(WebKitUserContentManager* content) const {
  if (pages_language.empty()) return;
  // Defined before the page's own scripts and fixed for the page's life; only the
  // local origin's frames run it, so no server page learns anything from it.
  const std::string source =
      "(function () {\n"
      "  if (Object.prototype.hasOwnProperty.call(window, '__varniskLanguage')) return;\n"
      "  Object.defineProperty(window, '__varniskLanguage', { value: " +
      nlohmann::json(pages_language).dump() +
      ", writable: false, configurable: false, enumerable: false });\n"
      "})();\n";
  // The script's allow list, ended by null: any path on the local origin.
  const std::string local_pages = core::local_page_url("/*");
  const char* const allowed[] = {local_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace varnisk::platform::gtk
