/*
 * Runs a proxy on the loopback interface that admits browser connections by a secret in the
 * request head, has the head rewritten with the gateway's authorization, and then copies bytes
 * both ways. The listener gives each accepted connection the credentials current at that moment.
 * The connection then runs as a state machine on a strand of its own, kept alive by the handlers
 * it has pending. Permits cap the authenticated connections, and a change signal ends tunnels
 * opened under earlier settings.
 */
#include "securebrowser/relay.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <atomic>

#include <sys/socket.h>

#include <openssl/ssl.h>
#include <sodium.h>

#include "core/base64.h"
#include "core/log.h"
#include "net/trust_roots.h"
#include "securebrowser/relay_head.h"

namespace varnisk::securebrowser {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::string_view kRelayLogTarget = "varnisk::sb";

// WebKit's helper processes inherit every descriptor that lacks close-on-exec, so
// the relay's sockets are made with it; Asio's own open and accept set none, and a
// later fcntl would race with a spawn on another thread.
template <typename Socket>
void open_close_on_exec(Socket& socket, const tcp& protocol, error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  // Until assign succeeds the descriptor belongs to this function, so a failed assign has to close
  // it here or it leaks.
  if (ec) ::close(fd);
}

class AsioRelayTimer final : public RelayTimer {
 public:
  explicit AsioRelayTimer(const asio::any_io_executor& executor) : timer(executor) {}
  void cancel() override { timer.cancel(); }
  asio::steady_timer timer;
};

class AsioRelayTimers final : public RelayTimers {
 public:
  // The returned pointer is the timer's only owner, since the wait handler does not hold it. A
  // caller that drops it destroys the timer, and on_expiry is then not called.
  std::shared_ptr<RelayTimer> start(const asio::any_io_executor& executor, std::chrono::milliseconds delay,
                                    std::function<void()> on_expiry) override {
    auto timer = std::make_shared<AsioRelayTimer>(executor);
    timer->timer.expires_after(delay);
    timer->timer.async_wait([on_expiry = std::move(on_expiry)](const error_code& ec) {
      // Cancelling completes the wait with an error, which must not count as an expiry.
      if (!ec) on_expiry();
    });
    return timer;
  }
};

// One authenticated relay connection holds one of these until it ends.
class Permit {
 public:
  explicit Permit(std::shared_ptr<std::atomic<std::size_t>> active) : active_(std::move(active)) {}
  Permit(Permit&&) = default;
  Permit& operator=(Permit&&) = default;
  ~Permit() {
    // Moving a permit leaves the source pointer null, so the emptied object gives nothing back.
    // The counter is shared, so a permit may outlive its pool.
    if (active_) active_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> active_;
};

// The listener's permits, shared with its connections, which take one once
// the head has shown the secret.
class PermitPool {
 public:
  explicit PermitPool(std::size_t count) : count_(count) {}
  std::optional<Permit> try_take() {
    // Adding first and undoing on refusal keeps two threads from both taking the last permit. With
    // a count of 2 and two permits held, fetch_add returns 2, and the attempt is refused and taken
    // back.
    if (active_->fetch_add(1) >= count_) {
      active_->fetch_sub(1);
      return std::nullopt;
    }
    return Permit(active_);
  }

 private:
  const std::size_t count_;
  std::shared_ptr<std::atomic<std::size_t>> active_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// One browser connection, one state function each:
//   Start -> ReadHead (until the head is complete) -> Authenticate -> CheckHead
//   -> Connect -> Handshake (TLS gateways) -> Forward -> Tunnel -> Done.
// Refusals answer from Authenticate, CheckHead, Connect or Handshake and end in Done.
class RelayConnection final : public std::enable_shared_from_this<RelayConnection> {
 public:
  enum class Step { Start, ReadHead, Authenticate, CheckHead, Connect, Handshake, Forward, Tunnel, Done };

  // The gateway socket and the resolver use the browser socket's executor, a strand, so the
  // handlers of one connection run one at a time and the members need no lock. The snapshot stays
  // the same for the connection's whole life.
  RelayConnection(tcp::socket browser, std::shared_ptr<PermitPool> permits,
                  std::shared_ptr<const GatewayAuth> snapshot, std::shared_ptr<const RelayContext> context)
      : browser_(std::move(browser)),
        gateway_(browser_.get_executor()),
        resolver_(browser_.get_executor()),
        permits_(std::move(permits)),
        snapshot_(std::move(snapshot)),
        context_(std::move(context)) {}

  ~RelayConnection() {
    // done() normally unsubscribes; this covers a connection destroyed before it got there, as
    // when the io_context discards its handlers.
    if (subscription_) context_->changes->unsubscribe(*subscription_);
  }

  void begin() {
    std::weak_ptr<RelayConnection> weak = weak_from_this();
    auto executor = browser_.get_executor();
    // The signal calls this on the notifying thread, so the work is posted to the connection's
    // strand. Both lambdas hold weak pointers, otherwise the subscription would keep an ended
    // connection alive.
    subscription_ = context_->changes->subscribe([weak, executor] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->on_change();
      });
    });
    // begin() runs in the listener's handler, outside the connection's strand; posting moves the
    // first step onto it.
    asio::post(executor, [self = shared_from_this()] { self->advance(Step::Start); });
  }

 private:
  void advance(Step next) {
    // Set before the step runs, because handlers that complete late compare step_ with Done to
    // learn that the connection has already ended.
    step_ = next;
    switch (next) {
      case Step::Start: return start();
      case Step::ReadHead: return read_head();
      case Step::Authenticate: return authenticate();
      case Step::CheckHead: return check_head();
      case Step::Connect: return connect();
      case Step::Handshake: return handshake();
      case Step::Forward: return forward();
      case Step::Tunnel: return tunnel();
      case Step::Done: return done();
    }
  }

  void start() {
    error_code ignored;
    browser_.set_option(tcp::no_delay(true), ignored);
    // One deadline covers the whole head. Later reads go back to ReadHead, not to Start, so a head
    // that arrives a few bytes at a time does not extend it.
    deadline_ = context_->timers->start(browser_.get_executor(), kHeadTimeout, [self = shared_from_this()] {
      error_code ec;
      self->browser_.close(ec);  // the pending read fails; no answer
    });
    advance(Step::ReadHead);
  }

  void read_head() {
    browser_.async_read_some(asio::buffer(chunk_.data(), kHeadReadSize),
                             [self = shared_from_this()](const error_code& ec, std::size_t n) {
                               self->on_head_bytes(ec, n);
                             });
  }

  void on_head_bytes(const error_code& ec, std::size_t n) {
    if (step_ == Step::Done) return;
    if (ec || n == 0) return advance(Step::Done);
    const std::size_t previous = buffer_.size();
    buffer_.append(chunk_.data(), n);
    if (const auto end = find_head_end(buffer_, previous)) {
      cancel_deadline();
      // The last read may carry bytes from beyond the head. They are set aside so that the
      // rewriting sees the head alone, and check_head() appends them again behind the rewritten
      // head.
      early_ = buffer_.substr(*end);
      buffer_.resize(*end);
      return advance(Step::Authenticate);
    }
    // Tested only while the head is incomplete and after the append, so the buffer can exceed the
    // limit by at most one read.
    if (buffer_.size() > kHeadBufferLimit) return advance(Step::Done);
    advance(Step::ReadHead);
  }

  // Only a head with the secret takes a permit; with none left it is closed unanswered.
  void authenticate() {
    if (!head_carries_secret(buffer_, context_->proxy_authorization)) return answer(proxy_auth_challenge());
    permit_ = permits_->try_take();
    advance(permit_ ? Step::CheckHead : Step::Done);
  }

  void check_head() {
    // An empty snapshot means that no credentials were set when the connection was accepted. The
    // moment of expiry itself already counts as ended, matching parse_gateway_proxy, which accepts
    // only a time before it.
    if (!snapshot_ || context_->clock->now() >= snapshot_->expires) {
      return answer(plain_http_error("403 Forbidden", "secure browser session ended"));
    }
    auto head = rewrite_request_head(buffer_, snapshot_->authorization);
    if (!head) return answer(plain_http_error(head.error().status, head.error().body));
    outgoing_ = std::move(*head);
    outgoing_ += early_;
    advance(Step::Connect);
  }

  void connect() {
    // This deadline spans the name lookup and all address attempts together. Closing the socket
    // would not be enough to stop them, since try_next_address() opens a new one for each address;
    // the flag is what prevents another attempt.
    deadline_ = context_->timers->start(browser_.get_executor(), kConnectTimeout, [self = shared_from_this()] {
      error_code ec;
      self->connect_expired_ = true;
      self->resolver_.cancel();
      self->gateway_.close(ec);
    });
    resolver_.async_resolve(snapshot_->host, std::to_string(snapshot_->port),
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                              self->on_resolved(ec, std::move(found));
                            });
  }

  void on_resolved(const error_code& ec, tcp::resolver::results_type found) {
    if (step_ == Step::Done) return;
    if (ec || found.empty() || connect_expired_) return unreachable();
    // Kept as a member because next_address_ points into it across several asynchronous attempts.
    gateway_addresses_ = std::move(found);
    next_address_ = gateway_addresses_.begin();
    try_next_address();
  }

  // Each resolved address in turn until one connects, as asio::async_connect would,
  // but on a socket opened close-on-exec.
  void try_next_address() {
    error_code ec;
    while (next_address_ != gateway_addresses_.end()) {
      const tcp::endpoint endpoint = (next_address_++)->endpoint();
      // A failed attempt leaves its socket open, and the next address may be of the other family,
      // so each attempt starts with a new socket.
      gateway_.close(ec);
      open_close_on_exec(gateway_, endpoint.protocol(), ec);
      if (ec) continue;
      gateway_.async_connect(endpoint, [self = shared_from_this()](const error_code& error) {
        self->on_connected(error);
      });
      return;
    }
    // Reached when no socket could be opened for the remaining addresses; ec then holds the last
    // failure.
    on_connected(ec ? ec : asio::error::host_not_found);
  }

  void on_connected(const error_code& ec) {
    if (step_ == Step::Done) return;
    if (ec && !connect_expired_ && next_address_ != gateway_addresses_.end()) return try_next_address();
    cancel_deadline();
    // The deadline may fire after the connect has succeeded but before this handler runs; the flag
    // and the open check turn that case into a refusal too.
    if (ec || connect_expired_ || !gateway_.is_open()) return unreachable();
    error_code ignored;
    gateway_.set_option(tcp::no_delay(true), ignored);
    seen_ = context_->changes->value();  // only later changes end this connection
    advance(snapshot_->tls ? Step::Handshake : Step::Forward);
  }

  void unreachable() { answer(plain_http_error("502 Bad Gateway", "secure gateway unreachable")); }

  void handshake() {
    if (!context_->tls) return answer(plain_http_error("502 Bad Gateway", "tls unavailable"));
    if (!is_valid_tls_server_name(snapshot_->host)) {
      return answer(plain_http_error("502 Bad Gateway", "bad gateway name"));
    }
    // The TLS stream only refers to gateway_, so closing that socket, as the deadline below does,
    // also ends a handshake in progress.
    tls_.emplace(gateway_, *context_->tls);
    error_code not_ip;
    (void)asio::ip::make_address(snapshot_->host, not_ip);
    // Server name indication carries DNS names and not addresses, so it is left out when the host
    // parses as an IP address.
    if (not_ip) SSL_set_tlsext_host_name(tls_->native_handle(), snapshot_->host.c_str());
    tls_->set_verify_mode(asio::ssl::verify_peer);
    // verify_peer checks the certificate chain, and this callback checks that the certificate
    // belongs to the host. Without it, a valid certificate for another name would pass.
    tls_->set_verify_callback(asio::ssl::host_name_verification(snapshot_->host));
    deadline_ = context_->timers->start(browser_.get_executor(), kHandshakeTimeout, [self = shared_from_this()] {
      error_code ec;
      self->gateway_.close(ec);
    });
    tls_->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const error_code& ec) {
      if (self->step_ == Step::Done) return;
      self->cancel_deadline();
      if (ec) return self->answer(plain_http_error("502 Bad Gateway", "secure gateway tls failed"));
      self->advance(Step::Forward);
    });
  }

  void forward() {
    // async_write borrows the buffer until it completes, which is why the text is a member and not
    // a local.
    write_gateway(asio::buffer(outgoing_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (self->step_ == Step::Done) return;
      self->advance(ec ? Step::Done : Step::Tunnel);
    });
  }

  void tunnel() {
    // on_change() acts only during Tunnel, so a change that arrived during the handshake or the
    // forwarding is caught here by comparing with the value noted at connect time.
    if (context_->changes->value() != seen_) return advance(Step::Done);
    pump_up();
    pump_down();
  }

  // Browser to gateway.
  void pump_up() {
    browser_.async_read_some(asio::buffer(up_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (self->step_ == Step::Done) return;
      if (ec == asio::error::eof) return self->up_ended();
      if (ec) return self->advance(Step::Done);
      // The next read starts only after this write has finished. One buffer per direction is
      // therefore enough, and a slow receiver slows the sender down instead of filling memory.
      self->write_gateway(asio::buffer(self->up_.data(), n), [self](const error_code& error, std::size_t) {
        if (self->step_ == Step::Done) return;
        if (error) return self->advance(Step::Done);
        self->pump_up();
      });
    });
  }

  // Gateway to browser.
  void pump_down() {
    read_gateway(asio::buffer(down_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (self->step_ == Step::Done) return;
      // Many peers close the connection without a TLS close message; that shows up as
      // stream_truncated and is handled as an ordinary end of data.
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return self->down_ended();
      if (ec) return self->advance(Step::Done);
      asio::async_write(self->browser_, asio::buffer(self->down_.data(), n),
                        [self](const error_code& error, std::size_t) {
                          if (self->step_ == Step::Done) return;
                          if (error) return self->advance(Step::Done);
                          self->pump_down();
                        });
    });
  }

  void up_ended() {
    // The browser may finish sending while the reply is still on its way, so only this direction
    // is shut. Whichever direction ends second closes the connection.
    up_done_ = true;
    error_code ignored;
    gateway_.shutdown(tcp::socket::shutdown_send, ignored);
    if (down_done_) advance(Step::Done);
  }

  void down_ended() {
    down_done_ = true;
    error_code ignored;
    browser_.shutdown(tcp::socket::shutdown_send, ignored);
    if (up_done_) advance(Step::Done);
  }

  void on_change() {
    // A posted call may belong to a change counted before the gateway was connected; the
    // comparison lets such a call pass without effect.
    if (step_ == Step::Tunnel && context_->changes->value() != seen_) advance(Step::Done);
  }

  // Writes the refusal, shuts the sending side down and ends.
  void answer(std::string text) {
    cancel_deadline();
    // Moved into a member so that the text lives until the write completes. The result of the
    // write is ignored, since the connection ends either way.
    answer_ = std::move(text);
    asio::async_write(browser_, asio::buffer(answer_), [self = shared_from_this()](const error_code&, std::size_t) {
      error_code ignored;
      self->browser_.shutdown(tcp::socket::shutdown_send, ignored);
      self->advance(Step::Done);
    });
  }

  // Closing the sockets makes pending operations complete with an error; their handlers see Done,
  // return and release the last references to the connection. A second call finds nothing left to
  // do.
  void done() {
    cancel_deadline();
    error_code ignored;
    resolver_.cancel();
    browser_.close(ignored);
    gateway_.close(ignored);
    if (subscription_) {
      context_->changes->unsubscribe(*subscription_);
      subscription_.reset();
    }
  }

  // The presence of tls_ selects the layer. Once handshake() has set it, data for the gateway has
  // to pass through it and not go straight to gateway_.
  template <typename Buffer, typename Handler>
  void write_gateway(const Buffer& buffer, Handler handler) {
    if (tls_) return asio::async_write(*tls_, buffer, std::move(handler));
    asio::async_write(gateway_, buffer, std::move(handler));
  }
  template <typename Buffer, typename Handler>
  void read_gateway(const Buffer& buffer, Handler handler) {
    if (tls_) return tls_->async_read_some(buffer, std::move(handler));
    gateway_.async_read_some(buffer, std::move(handler));
  }

  void cancel_deadline() {
    // The timer's handler holds a shared pointer to the connection, so a deadline left running
    // would keep an ended connection in memory until it fired.
    if (deadline_) deadline_->cancel();
    deadline_.reset();
  }

  tcp::socket browser_;
  tcp::socket gateway_;
  tcp::resolver resolver_;
  tcp::resolver::results_type gateway_addresses_;
  tcp::resolver::results_type::const_iterator next_address_;
  bool connect_expired_ = false;
  // Declared after gateway_, so it is destroyed before the socket it refers to.
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  std::shared_ptr<PermitPool> permits_;
  // Not reset in done(), so the permit returns to the pool only when the connection object itself
  // is destroyed.
  std::optional<Permit> permit_;
  std::shared_ptr<const GatewayAuth> snapshot_;
  std::shared_ptr<const RelayContext> context_;
  std::optional<std::uint64_t> subscription_;
  std::shared_ptr<RelayTimer> deadline_;
  Step step_ = Step::Start;
  std::array<char, kHeadReadSize> chunk_{};
  std::string buffer_;  // the head once complete
  std::string early_;
  std::string outgoing_;
  std::string answer_;
  std::uint64_t seen_ = 0;
  std::array<char, kCopyBufferSize> up_{};
  std::array<char, kCopyBufferSize> down_{};
  bool up_done_ = false;
  bool down_done_ = false;
};

class RelayListener final : public std::enable_shared_from_this<RelayListener> {
 public:
  RelayListener(tcp::acceptor acceptor, RelayContext context)
      : acceptor_(std::move(acceptor)), context_(std::make_shared<const RelayContext>(std::move(context))) {}

  void accept() {
    // Waits only for readiness and leaves the accepting to accept_ready().
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (ec) return self->pause_accepting();
      self->accept_ready();
    });
  }

 private:
  // accept4 makes the connection close-on-exec at once; Asio's accept would hand
  // over an inheritable socket.
  void accept_ready() {
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    // The first three errors are passing, such as a connection that vanished after the wait, so
    // waiting resumes at once. Others, like running out of descriptors, would leave the acceptor
    // readable and make an immediate retry spin, hence the pause.
    if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? accept() : pause_accepting();
    tcp::socket socket(asio::make_strand(acceptor_.get_executor()));
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return pause_accepting();
    }
    // Read anew for each connection, so changed settings reach new connections without restarting
    // the listener.
    auto snapshot = context_->credentials->read();
    std::make_shared<RelayConnection>(std::move(socket), permits_, std::move(snapshot), context_)->begin();
    accept();
  }

  void pause_accepting() {
    // With the acceptor closed no further wait is started, and the listener is freed with its last
    // handler.
    if (!acceptor_.is_open()) return;
    pause_ = context_->timers->start(acceptor_.get_executor(), kAcceptPause,
                                     [self = shared_from_this()] { self->accept(); });
  }

  tcp::acceptor acceptor_;
  std::shared_ptr<const RelayContext> context_;
  // Initialised from context_, so it must stay declared after it.
  std::shared_ptr<PermitPool> permits_ = std::make_shared<PermitPool>(context_->permits);
  std::shared_ptr<RelayTimer> pause_;
};

bool valid_dns_name(std::string_view host) {
  // One trailing dot, the mark of a fully qualified name, is dropped and does not count towards
  // the 253 characters.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // The bound includes the end so that an empty last label is seen: "a.." loses one dot, start
  // then reaches 2, the size of "a.", and the empty label is refused.
  while (start <= host.size()) {
    const auto dot = host.find('.', start);
    const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

// The returned pointer keeps its value alive, so a reader can go on using it after set() has
// replaced it.
std::shared_ptr<const GatewayAuth> CredentialsSlot::read() const {
  std::shared_lock lock(mutex_);
  return auth_;
}

void CredentialsSlot::set(std::optional<GatewayAuth> auth) {
  std::shared_ptr<const GatewayAuth> next =
      auth ? std::make_shared<const GatewayAuth>(std::move(*auth)) : std::shared_ptr<const GatewayAuth>();
  // The new value is built before the lock is taken. `next` is declared before the lock, so the
  // old value swapped into it is released only after unlocking.
  std::unique_lock lock(mutex_);
  auth_.swap(next);
}

std::uint64_t ChangeSignal::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// The count rises before the listeners run, so they read the new value. They are called from a
// copy with the mutex released, because a listener calling value() would otherwise deadlock. A
// listener may therefore still be called just after it unsubscribed.
void ChangeSignal::notify() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    ++value_;
    listeners = listeners_.snapshot();
  }
  for (const auto& listener : listeners) listener();
}

std::uint64_t ChangeSignal::subscribe(std::function<void()> on_change) {
  return listeners_.subscribe(std::move(on_change));
}

void ChangeSignal::unsubscribe(std::uint64_t id) { listeners_.unsubscribe(id); }

std::shared_ptr<RelayTimers> asio_relay_timers() { return std::make_shared<AsioRelayTimers>(); }

std::shared_ptr<asio::ssl::context> build_gateway_tls(const std::optional<std::filesystem::path>& ca_file) {
  net::ensure_crypto_provider();
  std::shared_ptr<const net::ExtraRoots> extra;
  if (ca_file) {
    // If the file yields no usable roots, `extra` stays empty and the context is built with the
    // default roots alone.
    if (auto roots = net::ExtraRoots::from_der(net::load_extra_root_certs(*ca_file))) extra = *roots;
  }
  // Asio reports a failed setup by throwing. The null returned instead makes handshake() answer
  // each TLS connection with "tls unavailable".
  try {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION) != 1) {
      core::log_warn(kRelayLogTarget, "TLS yapılandırılamadı: protocol versions");
      return nullptr;
    }
    tls->set_default_verify_paths();
    if (extra) extra->add_to(tls->native_handle());
    tls->set_verify_mode(asio::ssl::verify_peer);
    return tls;
  } catch (const std::exception& e) {
    core::log_warn(kRelayLogTarget, std::string("TLS yapılandırılamadı: ") + e.what());
    return nullptr;
  }
}

Result<tcp::acceptor> open_relay_listener(asio::io_context& io) {
  tcp::acceptor acceptor(io);
  error_code ec;
  // Port 0 lets the system choose a free port, which the caller can read from the acceptor's local
  // endpoint. The loopback address keeps other machines from connecting.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  open_close_on_exec(acceptor, endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  // accept_ready() calls accept4 itself, which on a blocking socket would hold the thread if the
  // waiting connection had gone.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

void sb_relay_listen(tcp::acceptor acceptor, RelayContext context) {
  if (!acceptor.is_open()) {
    core::log_warn(kRelayLogTarget, "aktarıcı başlatılamadı: the socket is closed");
    return;
  }
  // Nothing here keeps the listener; its own pending wait or pause timer holds the shared pointer
  // that keeps it running.
  std::make_shared<RelayListener>(std::move(acceptor), std::move(context))->accept();
}

bool is_valid_tls_server_name(std::string_view host) {
  error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec || valid_dns_name(host);
}

std::string new_relay_secret() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 32 random bytes become 43 characters, from an alphabet that needs no escaping in a header or a
  // URL.
  return core::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace varnisk::securebrowser
