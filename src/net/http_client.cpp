/*
 * Carries out HTTP requests with libcurl, one new easy handle for each send. The build functions
 * turn a NetConfig into Settings; send then sets up the handle through configure, which asks
 * proxy_for for the route, and hooks in callbacks that share one Transfer. A callback can only
 * tell libcurl to stop, so it leaves the reason in the Transfer, and send weighs that reason, the
 * status and the curl code once the transfer is over. Connections, DNS answers and TLS sessions
 * outlive a handle in the client's Pool.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "net/curl_handles.h"
#include "net/proxy_rules.h"
#include "pac/pac_resolver.h"

namespace varnisk::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (core::ascii_lower(a[i]) != core::ascii_lower(b[i])) return false;
  return true;
}

// libcurl calls this with the SSL_CTX of a new TLS connection. The roots are borrowed from the
// client's settings, so the client must outlive the transfer.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* roots) {
  static_cast<const ExtraRoots*>(roots)->add_to(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

using Steady = std::chrono::steady_clock;

// Lives on the stack of send for one transfer. The callbacks run inside the perform call on the
// same thread, so nothing here needs a lock. A clock that is not null marks a content transfer;
// the limits below are read only then.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool stopped_by_sink = false;  // or by the request's progress callback
  // Set for an oversized head as well as for an oversized body.
  bool too_large = false;
  bool length_reported = false;
  std::size_t head_bytes = 0;
  // Content transfers only: their limits, on their clock.
  const core::Clock* clock = nullptr;
  std::chrono::milliseconds idle_limit{0};
  std::chrono::milliseconds total_limit{0};
  Steady::time_point started;
  Steady::time_point last_activity;
  Steady::duration in_callbacks{0};
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  std::optional<std::string> ended;  // why the limits ended it
  std::uint64_t received = 0;  // bytes of answer bodies
};

// Runs one of the request's own callbacks; for a content transfer its time does not count
// towards the total. (Nor as idle: libcurl counts the piece once the callback returns, so the
// next progress call sees bytes moved.)
template <typename F>
auto timed_callback(Transfer& t, F&& callback) {
  if (!t.clock) return callback();
  const auto before = t.clock->steady_now();
  auto result = callback();
  const auto after = t.clock->steady_now();
  // A clock that steps back must not reduce the time already credited.
  if (after > before) t.in_callbacks += after - before;
  return result;
}

std::optional<std::uint64_t> announced_length(CURL* easy) {
  // libcurl reports an unknown length as -1, which becomes an empty optional; a length of 0 is a
  // real answer and is passed on as 0.
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
}

// False when the request's length check refuses the answer.
bool report_length(Transfer& t) {
  if (t.length_reported || !t.request->on_length) return true;
  // Set before the callback is asked, so it is asked at most once in a transfer, whichever of
  // on_body and send gets here first.
  t.length_reported = true;
  return t.request->on_length(announced_length(t.easy));
}

// False when the request's progress callback stops the transfer.
bool report_progress(Transfer& t) {
  if (!t.request->on_progress || t.request->on_progress(t.received)) return true;
  t.stopped_by_sink = true;
  return false;
}

// However many answers (100 Continue) and lines come, the head kept in memory stays small.
constexpr std::size_t kMaxHeadBytes = 256u << 10;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Adds up over all answers of the transfer and is not reset when the headers are cleared, so a
  // long row of interim answers runs into the limit too.
  t->head_bytes += line.size();
  if (t->head_bytes > kMaxHeadBytes) {
    t->too_large = true;
    // Taking fewer bytes than offered makes libcurl end the transfer with a write error; lines
    // that are merely skipped below must therefore still return their full size.
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    // The same happens after a followed redirect, so the response holds the headers of the last
    // answer only.
    t->response.headers.clear();  // a new answer (after 100 Continue) starts over
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  // Repeated headers stay separate entries in the order they came.
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  t->received += piece.size();
  if (!report_progress(*t)) return 0;
  // Asked for each piece, because a refused request must not feed its error page to the sink that
  // waits for the content.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // An error answer's body is always kept: it becomes part of the error text.
  if (t->request->on_body && status >= 200 && status <= 299) {
    // The length check runs before the first piece is handed over, so a sink never sees bytes of
    // an answer whose length was refused. Streamed pieces are not held against max_body_bytes.
    if (!report_length(*t) || !timed_callback(*t, [&] { return t->request->on_body(piece); })) {
      t->stopped_by_sink = true;
      return 0;
    }
    return piece.size();
  }
  // The cap itself is allowed: with a limit of 1000 and 900 bytes held, a piece of 100 is kept and
  // one of 101 ends the transfer.
  if (t->response.body.size() + piece.size() > t->request->max_body_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer: nothing past the cap is read
  }
  t->response.body.append(piece);
  return piece.size();
}

// At most 64 KiB a piece, whatever buffer libcurl offers.
std::size_t on_read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  constexpr std::size_t kMaxPiece = 65536;
  auto filled = timed_callback(*t, [&] { return t->request->body_source(buffer, std::min(size * count, kMaxPiece)); });
  // An empty optional from the source aborts the upload, while 0 is libcurl's sign that the body
  // has ended.
  return filled ? *filled : CURL_READFUNC_ABORT;
}

// Called about once a second even while nothing moves, and whenever bytes do.
int on_transfer_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // A result other than 0 makes libcurl abort. The request's own callback comes first because it
  // also serves requests without a clock, whose time limits libcurl keeps itself.
  if (!report_progress(*t)) return 1;
  if (!t->clock) return 0;
  const auto& cancelled = t->request->transfer->cancelled;
  if (cancelled && cancelled()) {
    t->ended = "aktarım durduruldu";
    return 1;
  }
  const auto now = t->clock->steady_now();
  // Movement in either direction counts, and last_activity is renewed before the idle test, so a
  // call that sees new bytes restarts the idle time.
  if (down != t->seen_down || up != t->seen_up) {
    t->seen_down = down;
    t->seen_up = up;
    t->last_activity = now;
  }
  if (now - t->last_activity >= t->idle_limit) {
    t->ended = "zaman aşımı: aktarım " + std::to_string(t->idle_limit.count()) + " ms boyunca ilerlemedi";
    return 1;
  }
  // With 70 s since the start, 15 s of them in callbacks, 55 s count, and a limit of 60 s is not
  // yet reached.
  if (now - t->started - t->in_callbacks >= t->total_limit) {
    t->ended = "zaman aşımı: aktarım " + std::to_string(t->total_limit.count()) + " ms sınırını aştı";
    return 1;
  }
  return 0;
}

// Only requests that change nothing may be sent again by the transport.
bool may_be_resent(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Redirects count as errors here, as do the 1xx codes. Status 0, when no answer came, is neither
// an error answer nor a success.
bool is_error_status(long status) { return status >= 300 || (status > 0 && status < 200); }
bool is_success_status(long status) { return status >= 200 && status <= 299; }
bool is_redirect_status(long status) { return status >= 300 && status <= 399; }

}  // namespace

std::chrono::milliseconds transfer_total_limit(const HttpLimits& limits, std::uint64_t bytes) {
  // A floor rate of 0 is raised to 1 so the divisions below hold.
  const std::uint64_t rate = std::max<std::uint64_t>(limits.transfer_floor_rate, 1);
  // Past about thirty years the sum would only overflow.
  constexpr std::uint64_t kLongestSeconds = 1'000'000'000;
  const std::uint64_t seconds = std::min(bytes / rate, kLongestSeconds);
  // The remainder still earns its share: 1500 bytes at 1000 bytes a second add 1 s and 500 ms to
  // the total limit.
  const auto part = std::chrono::milliseconds((bytes % rate) * 1000 / rate);
  return limits.total + std::chrono::seconds(seconds) + part;
}

std::string answer_too_large_text(std::size_t limit) {
  return "yanıt " + std::to_string(limit) + " baytı aşıyor";
}

bool breaks_header_line(std::string_view text) {
  // The length is given because a plain literal would end at the NUL and leave it out of the
  // search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) found = value;
  return found;
}

// One connection cache, DNS cache and TLS session cache shared by every request of a client.
struct HttpClient::Pool {
  Pool() : share(curl_share_init()) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    // The lock functions find their mutexes through this pointer, so the Pool must stay at one
    // address; the client holds it by unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl does not free a share that is still in use, so a handle set up by configure has to be
  // cleaned up before its client goes.
  ~Pool() { curl_share_cleanup(share); }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Locking and unlocking must compute the same index. The access kind is ignored, so readers
    // also wait for each other.
    static_cast<Pool*>(self)->mutexes[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->mutexes[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = 8;
  std::array<std::mutex, kLocks> mutexes;
  CURLSH* share;
};

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {}
HttpClient::~HttpClient() = default;

ProxyChoice HttpClient::proxy_for(std::string_view url) const {
  // The bypass list is not consulted here: for a fixed proxy configure hands it to libcurl, which
  // does the matching.
  if (settings_.fixed_proxy) return {ProxyChoice::Kind::Proxy, *settings_.fixed_proxy};
  if (!settings_.pac) {
    if (!settings_.system_proxy) return {ProxyChoice::Kind::System, {}};
    if (auto proxy = system_proxy_for(*settings_.system_proxy, url)) return {ProxyChoice::Kind::Proxy, *proxy};
    // The system settings were consulted and name no proxy for this address, so the answer is
    // Direct; System would let libcurl look at the environment.
    return {ProxyChoice::Kind::Direct, {}};
  }
  // The bypass list is checked before the PAC script, which then need not run for such a host.
  if (settings_.no_proxy && no_proxy_matches(*settings_.no_proxy, url_host(url))) return {ProxyChoice::Kind::Direct, {}};
  // An empty proxy (not an absent one) keeps the environment's proxy variables out of a DIRECT answer.
  auto answer = pac::pac_proxy_for_url(*settings_.pac, url);
  if (answer) {
    if (auto usable = usable_proxy_url(*answer)) return {ProxyChoice::Kind::Proxy, *usable};
  }
  // A script that fails and an answer that is no usable proxy both end in a direct connection.
  return {ProxyChoice::Kind::Direct, {}};
}

void HttpClient::configure(CURL* easy, std::string_view url) const { configure(easy, url, std::nullopt); }

void HttpClient::configure(CURL* easy, std::string_view url, const std::optional<std::string>& proxy) const {
  // A string_view need not end in a NUL, which libcurl expects; it copies the string, so this
  // local may go when the function returns.
  const std::string url_text(url);
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  use_close_on_exec_sockets(easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings_.limits.connect_ms);
  // Less than one byte a second over read_idle_s seconds ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings_.limits.read_idle_s);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  // Off by default, so a redirect comes back as an answer; send turns it on for requests that
  // allow a number of redirects.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/2 is offered over TLS only; plain http stays with HTTP/1.1.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, settings_.http1_only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  // Without this a proxy's reply to CONNECT would reach on_header and count as part of the
  // answer's head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (settings_.roots && settings_.roots->size() > 0) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraRoots*>(settings_.roots.get()));
  }
  if (proxy) {
    // "" is a direct connection; the environment's proxy variables stay out either way.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    return;
  }
  const ProxyChoice choice = proxy_for(url);
  switch (choice.kind) {
    case ProxyChoice::Kind::Proxy:
      curl_easy_setopt(easy, CURLOPT_PROXY, choice.url.c_str());
      // The policy's bypass list, or explicitly none so the environment's list stays out.
      curl_easy_setopt(easy, CURLOPT_NOPROXY,
                       settings_.fixed_proxy && settings_.no_proxy ? settings_.no_proxy->c_str() : "");
      break;
    case ProxyChoice::Kind::Direct:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    // With CURLOPT_PROXY left unset, libcurl reads the proxy variables of the environment itself.
    case ProxyChoice::Kind::System:
      break;
  }
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  // Checked before any handle exists: a line break in a name or value would start a header of its
  // own, and a NUL would cut the line short at c_str.
  for (const auto& h : request.headers) {
    // The value itself is never quoted: it may be a token.
    if (breaks_header_line(h.name) || breaks_header_line(h.value) || h.name.empty())
      return fail("geçersiz başlık: " + (breaks_header_line(h.name) ? std::string("(ad)") : h.name));
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("HTTP isteği kurulamadı");
  configure(easy.get(), request.url, request.proxy);
  if (request.max_https_redirects > 0) {
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, request.max_https_redirects);
    // Following is limited to https targets, also when the first address is plain http.
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }

  HeaderList headers;
  auto append = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, often the pointer already owned. It is
    // released before reset, or the old owner would free the list just extended; on null the old
    // list stays owned.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& h : request.headers) append(h.name + ": " + h.value);
  // A name without a value removes libcurl's own Expect header, so an upload does not wait for 100
  // Continue.
  append("Expect:");
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "HEAD") {
    // Tells libcurl that no body follows; changing only the method name would leave it waiting for
    // one.
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  } else if (request.body_source) {
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    curl_easy_setopt(easy.get(), CURLOPT_READFUNCTION, &on_read_body);
    // POST mode makes libcurl send a body; CUSTOMREQUEST then replaces just the word in the
    // request line.
    if (request.method != "POST") curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET" || !request.body.empty()) {
    // The explicit size lets the body contain NUL bytes. POSTFIELDS is not copied, so the request
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // libcurl sends a request again when a reused connection turns out to be dead. A new connection
  // rules that out for methods such as POST, whose effect could otherwise happen twice.
  if (!may_be_resent(request.method)) curl_easy_setopt(easy.get(), CURLOPT_FRESH_CONNECT, 1L);

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.request = &request;
  if (request.transfer) {
    transfer.clock = request.transfer->clock ? request.transfer->clock : &core::system_clock();
    transfer.idle_limit = settings_.limits.transfer_idle;
    transfer.total_limit = transfer_total_limit(settings_.limits, request.transfer->bytes);
    transfer.started = transfer.clock->steady_now();
    // The idle time starts now, so a connection that never moves a byte also runs into the idle
    // limit.
    transfer.last_activity = transfer.started;
  } else {
    const auto deadline = request.deadline.value_or(settings_.limits.total);
    // A deadline of 0 or less sets no overall timeout; the connect and low-speed limits from
    // configure still apply.
    if (deadline.count() > 0) curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  }
  if (request.transfer || request.on_progress) {
    // libcurl calls no progress function unless this switch is turned off.
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.body_source) curl_easy_setopt(easy.get(), CURLOPT_READDATA, &transfer);
  // Starts out empty, so the end of send can tell whether libcurl left a text and otherwise uses
  // the general one for the code.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = perform_close_on_exec(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // The string belongs to the handle and is copied before the handle is cleaned up.
  if (char* target = nullptr; curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
    transfer.response.redirect_url = target;
  // An error status that did arrive says more than the limit: if a server answers 413 and the
  // upload then stalls, the caller gets the 413.
  if (transfer.ended && !is_error_status(transfer.response.status)) return fail(*transfer.ended);
  // An answer with an empty body never reaches on_body, so its length is checked here; after an
  // earlier report this does nothing.
  if (code == CURLE_OK && request.on_body && is_success_status(transfer.response.status) && !report_length(transfer))
    return fail(std::string(curl_easy_strerror(CURLE_WRITE_ERROR)));
  if (code != CURLE_OK) {
    const bool error_answer = is_error_status(transfer.response.status);
    // A redirect the request would have followed ended there: no answer came.
    const bool unfollowed = request.max_https_redirects > 0 && is_redirect_status(transfer.response.status);
    // An oversized 200 fails with this text, while an oversized 500 goes on to the next branch and
    // still reports its status.
    if (transfer.too_large && !error_answer) return fail(answer_too_large_text(request.max_body_bytes));
    if (error_answer && !transfer.stopped_by_sink && !unfollowed) {
      // An error answer whose body broke off still reports its status; the body counts as empty.
      transfer.response.body.clear();
      transfer.response.body_complete = false;
      return std::move(transfer.response);
    }
    return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  // A member is not moved by a plain return, so the move is spelled out to avoid copying the body.
  return std::move(transfer.response);
}

Result<HttpClientHandle> build_proxy_client(const NetConfig& net, bool http1_only, bool with_extra_roots,
                                            HttpLimits limits) {
  // The User-Agent is sent as a header line like those of a request, but it comes from the
  // settings, so it is checked once here.
  if (breaks_header_line(net.user_agent)) return fail("User-Agent bir başlık değeri olamaz");
  HttpClient::Settings settings;
  settings.user_agent = net.user_agent;
  settings.http1_only = http1_only;
  settings.limits = limits;
  settings.no_proxy = net.no_proxy;
  if (net.proxy && !net.proxy->empty()) {
    // An unusable fixed proxy leaves the client without any proxy setting, PAC included.
    settings.fixed_proxy = usable_proxy_url(*net.proxy);
  } else {
    settings.pac = net.pac;
  }
  // Where the system's settings apply, the environment's proxy variables come first, then the desktop's.
  if (!settings.fixed_proxy && !settings.pac && net.system_proxy && !environment_names_a_proxy()) {
    settings.system_proxy = net.system_proxy;
  }
  if (with_extra_roots && net.ca_file) {
    const auto der = load_extra_root_certs(*net.ca_file);
    // A file that yields no certificates is not an error; the client is then built without extra
    // roots.
    if (!der.empty()) {
      auto roots = ExtraRoots::from_der(der);
      if (!roots) return fail(roots.error());
      settings.roots = std::move(roots.value());
    }
  }
  return HttpClientHandle(std::make_shared<HttpClient>(std::move(settings)));
}

Result<HttpClientHandle> build_http_client(const NetConfig& net, bool http1_only, HttpLimits limits) {
  ensure_crypto_provider();
  auto client = build_proxy_client(net, http1_only, true, limits);
  // Only a failure with a CA file set is worth a second try, this time without the extra roots. If
  // the cause was something else, such as the User-Agent, the second try fails in the same way and
  // returns that error.
  if (client || !net.ca_file) return client;
  core::log_warn("varnisk::net", "ek kök sertifika uygulanamadı, sistem deposu kullanılıyor: " + client.error());
  return build_proxy_client(net, http1_only, false, limits);
}

}  // namespace varnisk::net
