/*
 * Opens a WebSocket over a connection that libcurl makes, so that proxy, tunnel and TLS follow the
 * account's HTTP client, and lets Beast speak the protocol on top. connect checks the token and
 * the address, has libcurl connect, wraps handle and socket in a CurlStream and runs the upgrade
 * with blocking calls under a deadline. After that the connection is driven asynchronously, but
 * its io_context runs only inside next and close, so no handler runs between those calls. The
 * socket stays libcurl's throughout and is closed with its handle.
 */
#include "net/ws_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "net/curl_handles.h"

namespace varnisk::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

struct Endpoint {
  std::string target;  // path of the base URL followed by "/ws"
  std::string host_header;
};

Result<Endpoint, ConnError> endpoint_of(const std::string& base_url) {
  auto url = boost::urls::parse_absolute_uri(base_url);
  if (!url) return fail(network_error("invalid server address"));
  Endpoint e;
  const std::string scheme = url->scheme();
  if (scheme != "https" && scheme != "http") return fail(network_error("unsupported scheme " + scheme));
  e.target = std::string(url->encoded_path()) + "/ws";
  e.host_header = std::string(url->encoded_host_and_port());
  return e;
}

class CurlErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

beast::error_code curl_error(CURLcode code) {
  // An error_code keeps a pointer to its category and categories compare by address, so there must
  // be one object that lives on.
  static const CurlErrorCategory category;
  return {static_cast<int>(code), category};
}

// The connection libcurl opened (proxy tunnel and TLS included), as the stream
// under Beast's WebSocket. libcurl may hold decrypted bytes the socket no longer
// shows, so every read and write is tried first and the socket waited on only
// when libcurl says "again".
class CurlStream {
 public:
  using executor_type = asio::any_io_executor;

  CurlStream(asio::io_context& ioc, EasyHandle easy, int fd) : easy_(std::move(easy)), fd_(fd), waiter_(ioc) {
    // The descriptor is registered here only to wait for readiness; the bytes themselves go
    // through libcurl.
    waiter_.assign(fd);
  }
  ~CurlStream() { close(); }
  CurlStream(const CurlStream&) = delete;
  CurlStream& operator=(const CurlStream&) = delete;

  executor_type get_executor() noexcept { return waiter_.get_executor(); }

  // A deadline for the blocking reads and writes of the upgrade.
  void expires_after(std::chrono::milliseconds limit) { deadline_ = std::chrono::steady_clock::now() + limit; }
  void expires_never() { deadline_.reset(); }

  // Ends every read and write and tells the peer the connection ends; the socket
  // itself is libcurl's, which closes it with the handle.
  void close() {
    // Teardown and the destructor can both come here, so a second call does nothing.
    if (closed_) return;
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // release ends outstanding waits and gives the descriptor back without closing it. Were
    // waiter_ to close it, libcurl would later close the same number again.
    if (waiter_.is_open()) (void)waiter_.release();
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    // Only the first buffer of the sequence is used, as a short transfer is allowed here and the
    // caller asks again for the rest.
    return blocking(POLLIN, [&] { return receive(beast::buffers_front(buffers)); }, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return blocking(POLLOUT, [&] { return send(beast::buffers_front(buffers)); }, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        IoOp<asio::mutable_buffer>{this, beast::buffers_front(buffers), true}, token, waiter_);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        IoOp<asio::const_buffer>{this, beast::buffers_front(buffers), false}, token, waiter_);
  }

 private:
  struct Attempt {
    CURLcode code = CURLE_OK;
    std::size_t bytes = 0;
  };

  Attempt receive(asio::mutable_buffer buffer) {
    Attempt a;
    // After close the handle is not touched any more; a late operation gets an error at once.
    if (closed_) return {CURLE_RECV_ERROR, 0};
    a.code = curl_easy_recv(easy_.get(), buffer.data(), buffer.size(), &a.bytes);
    return a;
  }
  Attempt send(asio::const_buffer buffer) {
    Attempt a;
    if (closed_) return {CURLE_SEND_ERROR, 0};
    a.code = curl_easy_send(easy_.get(), buffer.data(), buffer.size(), &a.bytes);
    return a;
  }

  // What a finished attempt means for the caller.
  static beast::error_code outcome(const Attempt& a, std::size_t asked, bool reading) {
    if (a.code != CURLE_OK) return curl_error(a.code);
    // libcurl reports the peer's end of stream as success with 0 bytes, which Asio expects as eof.
    // An empty buffer also gives 0 bytes and must not count as the end.
    if (reading && a.bytes == 0 && asked > 0) return asio::error::eof;
    return {};
  }

  template <class Try>
  std::size_t blocking(short events, const Try& attempt, beast::error_code& ec) {
    for (;;) {
      const Attempt a = attempt();
      if (a.code != CURLE_AGAIN) {
        // The buffer's size is not known here, so at least 1 is passed as the size asked for, and
        // a read of 0 bytes becomes eof.
        ec = outcome(a, std::max<std::size_t>(a.bytes, 1), events == POLLIN);
        return ec ? 0 : a.bytes;
      }
      if (!wait_ready(events, ec)) return 0;
    }
  }

  // True means "try again", not "ready": the caller repeats its attempt and comes back here if
  // libcurl still has nothing, which checks the deadline anew.
  bool wait_ready(short events, beast::error_code& ec) {
    int timeout_ms = -1;
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ec = beast::error::timeout;
        return false;
      }
      // Long waits are cut into slices so the value fits poll's int: with 90 s left, the first
      // poll waits up to 60 s and the next for the remaining 30.
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      ec = beast::error_code(errno, boost::system::system_category());
      return false;
    }
    return true;  // ready, interrupted or a slice of the deadline passed: try again
  }

  // One asynchronous read or write: try, else wait for the socket and try again.
  template <class Buffer>
  struct IoOp {
    CurlStream* stream;
    Buffer buffer;
    bool reading;
    bool started = false;

    // Entered first from the initiating call, then from the post, then after each wait for the
    // socket. Moving self takes this object and its `started` flag along, so the flag is set
    // before the move and no member is used after it.
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}) {
      if (!started) {
        // Never complete inside the initiating call.
        started = true;
        asio::post(stream->get_executor(), std::move(self));
        return;
      }
      // A wait that close() cut short arrives here with its error and ends the operation.
      if (ec) {
        self.complete(ec, 0);
        return;
      }
      const Attempt a = attempt();
      if (a.code == CURLE_AGAIN) {
        stream->waiter_.async_wait(reading ? asio::posix::descriptor_base::wait_read
                                           : asio::posix::descriptor_base::wait_write,
                                   std::move(self));
        return;
      }
      const auto result = outcome(a, buffer.size(), reading);
      self.complete(result, result ? 0 : a.bytes);
    }

    Attempt attempt() {
      // Completes with 0 bytes without asking libcurl; outcome sees the size 0 and does not take
      // it for eof.
      if (buffer.size() == 0) return {};
      if constexpr (std::is_same_v<Buffer, asio::mutable_buffer>) {
        return stream->receive(buffer);
      } else {
        return stream->send(buffer);
      }
    }
  };

  // Declared before waiter_ and so destroyed after it: the descriptor is released before the
  // handle closes the socket.
  EasyHandle easy_;
  int fd_;
  bool closed_ = false;
  asio::posix::stream_descriptor waiter_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// libcurl closes the connection when its handle goes; the WebSocket's close
// handshake has already been made by then.
void beast_close_socket(CurlStream& stream) { stream.close(); }

// Beast finds this overload by argument-dependent lookup when it ends the connection. Nothing is
// waited for, so the handler gets success, posted so that it does not run inside this call.
template <class Handler>
void async_teardown(beast::role_type, CurlStream& stream, Handler&& handler) {
  stream.close();
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

// Opens the connection to the server as the account's client would send a
// request there, and hands back the handle with its socket.
Result<std::pair<EasyHandle, int>, ConnError> open_connection(const WsConnectOptions& options) {
  if (!options.client) return fail(network_error("no HTTP client"));
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail(network_error("HTTP isteği kurulamadı"));
  // Comes first so that the options set below have the last word over the client's own.
  options.client->configure(easy.get(), options.base_url);
  CURL* e = easy.get();
  // A connection of its own, never one of the client's pooled ones.
  curl_easy_setopt(e, CURLOPT_SHARE, nullptr);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // Stops once the connection, with any tunnel and TLS, is up. No request is sent, and the handle
  // can then be used with curl_easy_send and curl_easy_recv.
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);  // also for ws:// through an HTTP proxy
  // The upgrade is an HTTP/1.1 mechanism, so TLS must not negotiate HTTP/2 for this connection.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode code = perform_close_on_exec(e);
  // The buffer is a local, while the handle lives on in the stream, so libcurl must not keep the
  // pointer.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    return fail(network_error(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code))));
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
    return fail(network_error("no connection"));
  }
  return std::make_pair(std::move(easy), static_cast<int>(socket));
}

ConnError handshake_error(const beast::error_code& ec, const websocket::response_type& res) {
  // The server answered, but not with 101, so its status decides the kind of error; a 401 is
  // reported as a 401 and not as a network failure.
  if (ec == websocket::error::upgrade_declined) return error_from_status(res.result_int(), "");
  if (ec == websocket::error::bad_sec_accept || ec == websocket::error::no_sec_accept) {
    return invalid_error("websocket accept");
  }
  return network_error(ec.message());
}

template <typename Stream>
class BeastWsConnection final : public WsConnection {
 public:
  BeastWsConnection(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<websocket::stream<Stream>> ws)
      : ioc_(std::move(ioc)), ws_(std::move(ws)), timer_(*ioc_) {
    // Beast handles pings and pongs inside a running read without completing it. The flag lets
    // next report them as Other, so the caller sees that the peer is alive. The callback holds
    // `this`, so the object must stay at its address.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) control_seen_ = true;
    });
  }

  // Returns one event. A read still running at a timeout or a wake is left in place, and a later
  // call picks up its result, so no part of a message is lost.
  WsEvent next(std::chrono::steady_clock::time_point deadline) override {
    // A frame read while the last call was ending (its timer's cancel runs ready handlers) is
    // already here: it is the next event, and no new read may overwrite it.
    if (!read_pending_ && !read_result_) start_read();
    bool timed_out = false;
    timer_.expires_at(deadline);
    // The handler writes to a local of this call, so cancel_timer must run before the return.
    timer_.async_wait([&timed_out](beast::error_code ec) { if (!ec) timed_out = true; });
    std::optional<WsEvent> event = ready_event(timed_out);
    while (!event) {
      // An io_context that ran out of work stays stopped, and run_one would return at once without
      // the restart.
      if (ioc_->stopped()) ioc_->restart();
      ioc_->run_one();
      event = ready_event(timed_out);
    }
    cancel_timer();
    return *event;
  }

  void wake() override {
    // The post makes a blocked run_one return, which setting the flag alone would not do. A wake
    // between two calls of next is kept for the following one, and several wakes can merge into
    // one event.
    asio::post(*ioc_, [this] { woken_ = true; });
  }

  void close() override {
    cancel_timer();
    // The result is ignored because the connection ends either way.
    ws_->async_close(websocket::close_reason{}, [](beast::error_code) {});
    if (ioc_->stopped()) ioc_->restart();
    // Bounds the wait for the peer's close frame to one second; it returns sooner when no work is
    // left.
    ioc_->run_for(std::chrono::seconds{1});
  }

 private:
  // Beast allows one read at a time, which read_pending_ guards. The buffer can be cleared here
  // because the last message was copied into its event.
  void start_read() {
    read_pending_ = true;
    buffer_.clear();
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      read_pending_ = false;
      // A close handshake and a bare end of the stream both count as Ended; other errors become
      // Failed with their text.
      if (ec == websocket::error::closed || ec == asio::error::eof) {
        read_result_ = WsEvent{WsEvent::Kind::Ended, {}};
      } else if (ec) {
        read_result_ = WsEvent{WsEvent::Kind::Failed, ec.message()};
      } else if (ws_->got_text()) {
        read_result_ = WsEvent{WsEvent::Kind::Text, beast::buffers_to_string(buffer_.data())};
      } else {
        read_result_ = WsEvent{WsEvent::Kind::Other, {}};
      }
    });
  }

  // Takes one event by rank: message, control frame, wake, timeout. When a message and a wake are
  // both there, this call gives Text and the next one Woken, as the flag is cleared only when its
  // event is taken.
  std::optional<WsEvent> ready_event(bool timed_out) {
    if (read_result_) return std::exchange(read_result_, std::nullopt);
    if (control_seen_.exchange(false)) return WsEvent{WsEvent::Kind::Other, {}};
    if (woken_.exchange(false)) return WsEvent{WsEvent::Kind::Woken, {}};
    if (timed_out) return WsEvent{WsEvent::Kind::Timeout, {}};
    return std::nullopt;
  }

  void cancel_timer() {
    timer_.cancel();
    // Let the cancelled wait finish so its handler never outlives this call's locals.
    if (ioc_->stopped()) ioc_->restart();
    // This can also run a read's handler; its result then waits in read_result_.
    ioc_->poll();
  }

  // First member, so destroyed last: the stream and the timer both use it until they are gone.
  std::unique_ptr<asio::io_context> ioc_;
  std::unique_ptr<websocket::stream<Stream>> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  bool read_pending_ = false;
  std::optional<WsEvent> read_result_;
  std::atomic<bool> control_seen_{false};
  std::atomic<bool> woken_{false};
};

// The upgrade; on success the connection takes over the io_context and the stream.
template <typename Stream>
Result<std::unique_ptr<WsConnection>, ConnError> upgrade(std::unique_ptr<asio::io_context>& ioc,
                                                         std::unique_ptr<websocket::stream<Stream>> ws,
                                                         const Endpoint& server, const WsConnectOptions& options) {
  ws->read_message_max(kWsMessageLimit);
  ws->write_buffer_bytes(kWsBufferBytes);
  // Each message goes out as a single frame.
  ws->auto_fragment(false);
  // Runs inside the handshake, before the request is sent, and holds copies of what it needs.
  ws->set_option(websocket::stream_base::decorator([options, server](websocket::request_type& req) {
    // Our own header order; the key is the one the stream generated and checks against.
    const std::string key(req[http::field::sec_websocket_key]);
    for (auto it = req.begin(); it != req.end();) it = req.erase(it);
    req.insert(http::field::host, server.host_header);
    for (const auto& [name, value] : ws_upgrade_headers(options, server.host_header, key)) req.insert(name, value);
    if (!options.user_agent.empty()) req.insert(http::field::user_agent, options.user_agent);
  }));
  websocket::response_type response;
  beast::error_code ec;
  // Beast's own timeouts cover only asynchronous operations, so the blocking handshake needs the
  // stream's deadline.
  beast::get_lowest_layer(*ws).expires_after(options.timeout);
  ws->handshake(response, server.host_header, server.target, ec);
  if (ec) return fail(handshake_error(ec, response));
  beast::get_lowest_layer(*ws).expires_never();
  // The 5 seconds limit the closing handshake; there is no idle limit and no automatic ping, so
  // silence is left to the caller's deadlines.
  ws->set_option(websocket::stream_base::timeout{std::chrono::seconds{5}, websocket::stream_base::none(), false});
  return std::unique_ptr<WsConnection>(std::make_unique<BeastWsConnection<Stream>>(std::move(ioc), std::move(ws)));
}

}  // namespace

// The order of this list is the order in the request; the upgrade puts Host before it and
// User-Agent after it.
std::vector<std::pair<std::string, std::string>> ws_upgrade_headers(const WsConnectOptions& options,
                                                                    const std::string&, const std::string& key) {
  return {
      {"Authorization", "Bearer " + options.token},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", key},
      {"Origin", options.base_url},
      {"X-Client", "desktop"},
  };
}

BeastWsConnector::BeastWsConnector(WsConnectOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<WsConnection>, ConnError> BeastWsConnector::connect() {
  // A line break would end the Authorization header early and turn the rest of the token into a
  // new line of the request.
  if (options_.token.find_first_of("\r\n") != std::string::npos) return fail(network_error("invalid token"));
  auto server = endpoint_of(options_.base_url);
  if (!server) return fail(server.error());
  auto opened = open_connection(options_);
  if (!opened) return fail(opened.error());
  // Passed by reference and moved from only on success, so after a failed upgrade the stream is
  // destroyed while its io_context still exists.
  auto ioc = std::make_unique<asio::io_context>();
  try {
    auto ws = std::make_unique<websocket::stream<CurlStream>>(*ioc, std::move(opened->first), opened->second);
    return upgrade(ioc, std::move(ws), *server, options_);
  } catch (const std::exception& e) {
    // Registering the socket with Asio can throw, for example; callers get that as a ConnError
    // like the other failures.
    return fail(network_error(e.what()));
  }
}

}  // namespace varnisk::net
