#include "net/ws_client.h"

#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

namespace varnisk::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path of the base URL followed by "/ws"
  std::string host_header;
};

Result<Endpoint, ConnError> endpoint_of(const std::string& base_url) {
  auto url = boost::urls::parse_absolute_uri(base_url);
  if (!url) return fail(network_error("invalid server address"));
  Endpoint e;
  const std::string scheme = url->scheme();
  if (scheme != "https" && scheme != "http") return fail(network_error("unsupported scheme " + scheme));
  e.tls = scheme == "https";
  e.host = url->host_address();
  if (!e.host.empty() && e.host.front() == '[') e.host = e.host.substr(1, e.host.size() - 2);
  e.port = url->has_port() ? std::string(url->port()) : (e.tls ? "443" : "80");
  e.target = std::string(url->encoded_path()) + "/ws";
  e.host_header = std::string(url->encoded_host_and_port());
  return e;
}

// Opens the TCP connection to the server, through the proxy's CONNECT tunnel when one is given.
Result<beast::tcp_stream, ConnError> open_tcp(asio::io_context& ioc, const Endpoint& server,
                                              const WsConnectOptions& options) {
  std::string host = server.host, port = server.port;
  if (options.proxy) {
    auto proxy = endpoint_of(*options.proxy);
    if (!proxy) return fail(network_error("invalid proxy address"));
    host = proxy->host;
    port = proxy->port;
  }
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  const auto addresses = resolver.resolve(host, port, ec);
  if (ec) return fail(network_error(ec.message()));
  stream.expires_after(options.timeout);
  stream.connect(addresses, ec);
  if (ec) return fail(network_error(ec.message()));
  if (!options.proxy) return stream;

  const std::string authority = (server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host) +
                                ":" + server.port;
  http::request<http::empty_body> connect{http::verb::connect, authority, 11};
  connect.set(http::field::host, authority);
  if (!options.user_agent.empty()) connect.set(http::field::user_agent, options.user_agent);
  http::write(stream, connect, ec);
  if (ec) return fail(network_error(ec.message()));
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body to wait for
  http::read_header(stream, buffer, parser, ec);
  if (ec) return fail(network_error(ec.message()));
  if (parser.get().result_int() / 100 != 2) {
    return fail(network_error("proxy CONNECT " + std::to_string(parser.get().result_int())));
  }
  if (buffer.size() != 0) return fail(network_error("proxy sent data before the tunnel opened"));
  return stream;
}

ConnError handshake_error(const beast::error_code& ec, const websocket::response_type& res) {
  if (ec == websocket::error::upgrade_declined) return error_from_status(res.result_int(), "");
  if (ec == websocket::error::bad_sec_accept || ec == websocket::error::no_sec_accept) {
    return invalid_error("websocket accept");
  }
  return network_error(ec.message());
}

template <typename Stream>
class BeastWsConnection final : public WsConnection {
 public:
  BeastWsConnection(std::unique_ptr<asio::io_context> ioc, std::shared_ptr<void> keep_alive,
                    std::unique_ptr<websocket::stream<Stream>> ws)
      : ioc_(std::move(ioc)), keep_alive_(std::move(keep_alive)), ws_(std::move(ws)), timer_(*ioc_) {
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) control_seen_ = true;
    });
  }

  WsEvent next(std::chrono::steady_clock::time_point deadline) override {
    if (!read_pending_) start_read();
    bool timed_out = false;
    timer_.expires_at(deadline);
    timer_.async_wait([&timed_out](beast::error_code ec) { if (!ec) timed_out = true; });
    std::optional<WsEvent> event;
    while (!event) {
      if (ioc_->stopped()) ioc_->restart();
      ioc_->run_one();
      if (read_result_) event = std::exchange(read_result_, std::nullopt);
      else if (control_seen_.exchange(false)) event = WsEvent{WsEvent::Kind::Other, {}};
      else if (woken_.exchange(false)) event = WsEvent{WsEvent::Kind::Woken, {}};
      else if (timed_out) event = WsEvent{WsEvent::Kind::Timeout, {}};
    }
    cancel_timer();
    return *event;
  }

  void wake() override {
    asio::post(*ioc_, [this] { woken_ = true; });
  }

  void close() override {
    cancel_timer();
    ws_->async_close(websocket::close_reason{}, [](beast::error_code) {});
    if (ioc_->stopped()) ioc_->restart();
    ioc_->run_for(std::chrono::seconds{1});
  }

 private:
  void start_read() {
    read_pending_ = true;
    buffer_.clear();
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      read_pending_ = false;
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

  void cancel_timer() {
    timer_.cancel();
    // Let the cancelled wait finish so its handler never outlives this call's locals.
    if (ioc_->stopped()) ioc_->restart();
    ioc_->poll();
  }

  std::unique_ptr<asio::io_context> ioc_;
  std::shared_ptr<void> keep_alive_;  // the TLS context the stream refers to
  std::unique_ptr<websocket::stream<Stream>> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  bool read_pending_ = false;
  std::optional<WsEvent> read_result_;
  std::atomic<bool> control_seen_{false};
  std::atomic<bool> woken_{false};
};

// The upgrade; on success the connection takes over the io_context, the stream
// and what the stream refers to.
template <typename Stream>
Result<std::unique_ptr<WsConnection>, ConnError> upgrade(std::unique_ptr<asio::io_context>& ioc,
                                                         std::shared_ptr<void> keep_alive,
                                                         std::unique_ptr<websocket::stream<Stream>> ws,
                                                         const Endpoint& server, const WsConnectOptions& options) {
  ws->read_message_max(kWsMessageLimit);
  ws->write_buffer_bytes(kWsBufferBytes);
  ws->auto_fragment(false);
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
  beast::get_lowest_layer(*ws).expires_after(options.timeout);
  ws->handshake(response, server.host_header, server.target, ec);
  if (ec) return fail(handshake_error(ec, response));
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout{std::chrono::seconds{5}, websocket::stream_base::none(), false});
  return std::unique_ptr<WsConnection>(std::make_unique<BeastWsConnection<Stream>>(std::move(ioc), std::move(keep_alive), std::move(ws)));
}

Result<asio::ssl::context, ConnError> tls_context(const WsConnectOptions& options) {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  beast::error_code ec;
  ctx.set_default_verify_paths(ec);
  for (const auto& file : options.extra_root_files) {
    ctx.load_verify_file(file, ec);
    if (ec) return fail(network_error("extra root certificates: " + ec.message()));
  }
  ctx.set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

}  // namespace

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
  if (options_.token.find_first_of("\r\n") != std::string::npos) return fail(network_error("invalid token"));
  auto server = endpoint_of(options_.base_url);
  if (!server) return fail(server.error());
  auto ioc = std::make_unique<asio::io_context>();
  try {
    auto tcp_stream = open_tcp(*ioc, *server, options_);
    if (!tcp_stream) return fail(tcp_stream.error());
    if (!server->tls) {
      auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(*tcp_stream));
      return upgrade(ioc, nullptr, std::move(ws), *server, options_);
    }
    auto ctx = tls_context(options_);
    if (!ctx) return fail(ctx.error());
    // The context must outlive the stream: the connection keeps it.
    auto shared_ctx = std::make_shared<asio::ssl::context>(std::move(*ctx));
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    auto ws = std::unique_ptr<websocket::stream<TlsStream>>(
        new websocket::stream<TlsStream>(std::move(*tcp_stream), *shared_ctx));
    auto& tls = ws->next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), server->host.c_str())) {
      return fail(network_error("TLS server name"));
    }
    tls.set_verify_callback(asio::ssl::host_name_verification(server->host));
    beast::error_code ec;
    beast::get_lowest_layer(*ws).expires_after(options_.timeout);
    tls.handshake(asio::ssl::stream_base::client, ec);
    if (ec) return fail(network_error(ec.message()));
    return upgrade(ioc, shared_ctx, std::move(ws), *server, options_);
  } catch (const std::exception& e) {
    return fail(network_error(e.what()));
  }
}

}  // namespace varnisk::net
