/*
 * Finds and loads a proxy auto-configuration script. resolve_pac_location turns configured text,
 * either a URL or a file path, into one normalized URL; load_pac_script takes such a URL and reads
 * the file or downloads it, depending on the scheme. Both sources stop at kPacScriptLimit and pass
 * the same UTF-8 check before the text is returned. No state outlives a call.
 */
#include "net/pac_loader.h"

#include <curl/curl.h>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <memory>

#include "core/atomic_file.h"
#include "core/text.h"
#include "net/curl_handles.h"
#include "net/trust_roots.h"

namespace varnisk::net {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "file://" + host + the path's segments percent-encoded; none for a relative path.
std::optional<std::string> file_url_of_path(std::string_view path) {
  std::string host;
  std::string rest;
  // Two leading separators of either kind mean a server path. This is tested before the
  // single-slash case, which would otherwise take the server name for a local directory.
  const bool unc = path.size() > 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    rest = "/" + std::string(path);
  } else if (unc) {
    auto tail = path.substr(2);
    const auto sep = tail.find_first_of("\\/");
    // Needs both a server name and something after it: "\\srv" alone is refused.
    if (sep == 0 || sep == std::string_view::npos) return std::nullopt;
    host = core::ascii_lower(tail.substr(0, sep));
    rest = std::string(tail.substr(sep));
  } else if (!path.empty() && path[0] == '/') {
    rest = std::string(path);  // an absolute path of this system
  } else {
    return std::nullopt;
  }
  std::string out = "file://" + host;
  std::size_t start = 0;
  while (start < rest.size()) {
    // start sits on a separator in each round and the search begins one past it, so the loop moves
    // on even over an empty segment. Encoding segment by segment turns both separators into "/"
    // and keeps a "?", "#" or "%" in a file name from being read as URL syntax.
    auto end = rest.find_first_of("\\/", start + 1);
    if (end == std::string::npos) end = rest.size();
    const std::string segment = rest.substr(start + 1, end - start - 1);
    out += "/" + boost::urls::encode(segment, boost::urls::pchars);
    start = end;
  }
  if (rest.empty()) out += "/";
  return out;
}

bool default_port(std::string_view scheme, std::string_view port) {
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// The failure line takes its wording from here and not from the server's answer; a code without an
// entry gives "", and the caller then prints the number alone.
const char* reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

Result<std::string> read_pac_file(const boost::urls::url_view& url) {
  const std::string host = core::ascii_lower(url.host());
  // The path is opened on this machine, so a URL naming another host is refused.
  if (!host.empty() && host != "localhost") return fail("PAC dosya yolu geçersiz");
  const std::string path = url.path();  // decoded
  // A "%00" in the URL decodes to a NUL, at which system calls would end the name and open a
  // different file.
  if (path.empty() || std::find(path.begin(), path.end(), '\0') != path.end()) return fail("PAC dosya yolu geçersiz");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(path + ": " + ec.message());
  if (size > kPacScriptLimit) return fail("PAC dosyası çok büyük");
  // The limit is passed again because the file can grow after its size was taken.
  auto bytes = core::read_whole_file(path, kPacScriptLimit, core::LinkAtName::Follow);
  if (!bytes) return fail(path + ": " + bytes.error());
  return std::move(*bytes);
}

struct Download {
  std::string body;
  bool too_big = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer; too_big records why. A
// body of exactly kPacScriptLimit bytes still passes.
std::size_t on_pac_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (d->body.size() + n > kPacScriptLimit) {
    d->too_big = true;
    return 0;
  }
  d->body.append(data, n);
  return n;
}

CURLcode add_roots(CURL*, void* ssl_ctx, void* roots) {
  static_cast<const ExtraRoots*>(roots)->add_to(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

}  // namespace

std::optional<std::string> resolve_pac_location(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = boost::urls::parse_uri(trimmed);
  if (parsed) {
    const std::string scheme = core::ascii_lower(parsed->scheme());
    // "C:/x/p.pac" parses as a URI with the scheme "c", so a one-letter scheme is taken for a
    // drive. With backslashes the parse fails and the last line of this function handles it.
    if (scheme.size() == 1) return file_url_of_path(trimmed);
    if (scheme != "http" && scheme != "https" && scheme != "file") return std::nullopt;
    std::string out = scheme + ":";
    if (parsed->has_authority()) {
      out += "//";
      if (parsed->has_userinfo()) out += std::string(parsed->encoded_userinfo()) + "@";
      // The encoded parts are copied as they stand, which avoids escaping them twice; only the
      // host's case, a default port and an empty path are normalized.
      out += core::ascii_lower(parsed->encoded_host());
      if (parsed->has_port() && !parsed->port().empty() && !default_port(scheme, parsed->port()))
        out += ":" + std::string(parsed->port());
    }
    const std::string path(parsed->encoded_path());
    out += path.empty() ? "/" : path;
    if (parsed->has_query()) out += "?" + std::string(parsed->encoded_query());
    if (parsed->has_fragment()) out += "#" + std::string(parsed->encoded_fragment());
    return out;
  }
  return file_url_of_path(trimmed);
}

Result<std::string> download_pac_script(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                                        PacDownloadLimits limits) {
  ensure_crypto_provider();
  std::shared_ptr<const ExtraRoots> roots;
  if (ca_file) {
    auto loaded = ExtraRoots::from_der(load_extra_root_certs(*ca_file));
    if (!loaded) return fail(loaded.error());
    roots = std::move(loaded.value());
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("HTTP istemcisi kurulamadı");
  CURL* h = easy.get();
  Download download;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // other threads are running.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  use_close_on_exec_sockets(h);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // always direct, whatever the policy or the environment says
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
  // Shuts out the other schemes libcurl may support, file among them; local files go through
  // read_pac_file.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A script fetched over https may not be redirected to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, core::ascii_lower(url).starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_pac_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  if (roots && roots->size() > 0) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_roots);
    // The option takes a plain void pointer, hence the cast; add_roots restores the const. The
    // handle gets no share in ownership, so roots has to live until the transfer ends.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<ExtraRoots*>(roots.get()));
  }
  const CURLcode code = perform_close_on_exec(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Checked before the result code, because the aborted write also fails the transfer and its
  // general message would hide the real reason.
  if (download.too_big) return fail("PAC dosyası çok büyük");
  if (code != CURLE_OK) return fail(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code));
  // libcurl counts an answered 404 as a successful transfer, so the status needs its own check. It
  // gives "PAC indirilemedi: HTTP 404 Not Found".
  if (status < 200 || status > 299) {
    std::string line = "PAC indirilemedi: HTTP " + std::to_string(status);
    if (*reason_phrase(status)) line += std::string(" ") + reason_phrase(status);
    return fail(line);
  }
  return std::move(download.body);
}

Result<std::string> load_pac_script(const std::string& location, const std::optional<std::filesystem::path>& ca_file,
                                    PacDownloadLimits limits) {
  // Requires a scheme: a bare path such as "/etc/p.pac" fails here and must go through
  // resolve_pac_location first.
  auto parsed = boost::urls::parse_uri(location);
  if (!parsed) return fail("PAC adresi: " + parsed.error().message());
  const std::string scheme = core::ascii_lower(parsed->scheme());
  Result<std::string> bytes = fail("");
  if (scheme == "file") bytes = read_pac_file(*parsed);
  else if (scheme == "http" || scheme == "https") bytes = download_pac_script(location, ca_file, limits);
  else return fail("PAC şeması desteklenmiyor: " + scheme);
  if (!bytes) return bytes;
  // Covers files and downloads alike; one invalid sequence refuses the whole script.
  if (!core::is_valid_utf8(*bytes)) return fail("PAC dosyası UTF-8 değil");
  return bytes;
}

}  // namespace varnisk::net
