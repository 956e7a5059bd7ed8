#pragma once
// What the relay tests share: the relay on its own io_context thread, deadlines
// driven by a manual clock, and blocking loopback sockets for the browser and a
// scripted gateway.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "securebrowser/relay.h"
#include "securebrowser/relay_head.h"

namespace varnisk::securebrowser::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Deadlines fall due when the test moves the clock.
class ManualRelayTimers final : public RelayTimers {
 public:
  explicit ManualRelayTimers(core::ManualClock& clock) : clock_(clock) {}

  std::shared_ptr<RelayTimer> start(const asio::any_io_executor& executor, std::chrono::milliseconds delay,
                                    std::function<void()> on_expiry) override {
    auto timer = std::make_shared<Timer>(clock_.steady_now() + delay, executor, std::move(on_expiry));
    std::lock_guard lock(mutex_);
    timers_.push_back(timer);
    return timer;
  }
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    std::lock_guard lock(mutex_);
    for (auto& t : timers_) {
      if (t->due > clock_.steady_now()) continue;
      if (auto fn = t->take()) asio::post(t->executor, std::move(fn));
    }
  }
  // Lets go of every timer and its handler. A handler holds its connection, which holds these
  // timers through its context: the cycle must be cut when the relay's loop has stopped.
  void clear() {
    std::vector<std::shared_ptr<Timer>> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(timers_);
    }
    for (auto& t : gone) (void)t->take();
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& t : timers_) n += t->armed();
    return n;
  }

 private:
  // Like an Asio timer, a cancelled one lets go of its handler (and what the handler holds).
  struct Timer final : RelayTimer {
    Timer(std::chrono::steady_clock::time_point d, asio::any_io_executor e, std::function<void()> f)
        : due(d), executor(std::move(e)), fn(std::move(f)) {}
    void cancel() override { (void)take(); }
    std::function<void()> take() {
      std::lock_guard lock(mutex);
      return std::exchange(fn, {});
    }
    bool armed() {
      std::lock_guard lock(mutex);
      return static_cast<bool>(fn);
    }
    const std::chrono::steady_clock::time_point due;
    const asio::any_io_executor executor;
    std::mutex mutex;
    std::function<void()> fn;
  };
  core::ManualClock& clock_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Timer>> timers_;
};

inline const std::string kSecret = "test-relay-secret";

// A relay listening on loopback, run by its own thread.
class RelayFixture {
 public:
  explicit RelayFixture(std::size_t permits = kRelayPermits,
                        std::shared_ptr<asio::ssl::context> tls = nullptr)
      : clock_(std::chrono::system_clock::now()), timers_(std::make_shared<ManualRelayTimers>(clock_)) {
    auto acceptor = open_relay_listener(io_);
    EXPECT_TRUE(acceptor);
    port_ = acceptor->local_endpoint().port();
    RelayContext context;
    context.credentials = credentials_;
    context.changes = changes_;
    context.tls = std::move(tls);
    context.proxy_authorization = relay_proxy_authorization(kSecret);
    context.clock = &clock_;
    context.timers = timers_;
    context.permits = permits;
    sb_relay_listen(std::move(*acceptor), std::move(context));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RelayFixture() {
    work_.reset();
    io_.stop();
    thread_.join();
    timers_->clear();
  }

  std::uint16_t port() const { return port_; }
  CredentialsSlot& credentials() { return *credentials_; }
  ChangeSignal& changes() { return *changes_; }
  ManualRelayTimers& timers() { return *timers_; }
  core::ManualClock& clock() { return clock_; }
  // Credentials for a gateway on this machine, valid for an hour of the relay's clock.
  void use_gateway(std::uint16_t port, bool tls = false, std::string host = "127.0.0.1") {
    GatewayAuth auth;
    auth.host = std::move(host);
    auth.port = port;
    auth.tls = tls;
    auth.authorization = "Basic Z3d1c2VyOmd3cGFzcw==";  // gwuser:gwpass
    auth.expires = clock_.now() + std::chrono::hours(1);
    credentials_->set(auth);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  core::ManualClock clock_;
  std::shared_ptr<ManualRelayTimers> timers_;
  std::shared_ptr<CredentialsSlot> credentials_ = std::make_shared<CredentialsSlot>();
  std::shared_ptr<ChangeSignal> changes_ = std::make_shared<ChangeSignal>();
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A blocking loopback client; reads have a real bound so a broken relay fails the test instead of hanging it.
// (Asio's blocking read waits in poll() without a limit, whatever SO_RCVTIMEO says: the wait is ours.)
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Everything until the peer closes (or the bound passes).
  std::string read_all() {
    std::string out;
    std::array<char, 4096> buf{};
    boost::system::error_code ec;
    while (true) {
      const auto n = read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf.data(), n);
    }
    return out;
  }
  // True when the peer closed; false when it sent something or the bound passed first.
  bool closed_by_peer() {
    std::array<char, 1> buf{};
    boost::system::error_code ec;
    (void)read_some(asio::buffer(buf), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    boost::system::error_code ec;
    while (got < n && !ec) got += read_some(asio::buffer(out.data() + got, n - got), ec);
    return ec ? out.substr(0, 0) : out;
  }
  void shutdown_send() { socket_.shutdown(tcp::socket::shutdown_send); }
  tcp::socket& socket() { return socket_; }

 private:
  static constexpr int kReadBoundMs = 10000;
  std::size_t read_some(asio::mutable_buffer buffer, boost::system::error_code& ec) {
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, kReadBoundMs) <= 0) {
      ec = asio::error::timed_out;
      return 0;
    }
    return socket_.read_some(buffer, ec);
  }

  asio::io_context io_;
  tcp::socket socket_;
};

// A gateway that records the head it gets, answers with `reply`, then echoes until closed.
class FakeGateway {
 public:
  // `greet_first`: the reply goes out as soon as the connection is accepted.
  explicit FakeGateway(std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n", bool greet_first = false)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        reply_(std::move(reply)),
        greet_first_(greet_first) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGateway() {
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes an accept that nobody answered
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // What arrived before the peer closed (or the first `bytes` of it).
  std::string received() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; });
    return received_;
  }
  bool connected() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return finish();
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    std::string head;
    std::array<char, 4096> buf{};
    bool replied = false;
    if (greet_first_) {
      asio::write(socket, asio::buffer(reply_), ec);
      replied = true;
    }
    while (true) {
      const auto n = socket.read_some(asio::buffer(buf), ec);
      if (ec) break;
      {
        std::lock_guard lock(mutex_);
        received_.append(buf.data(), n);
        head = received_;
      }
      if (!replied && head.find("\r\n\r\n") != std::string::npos) {
        asio::write(socket, asio::buffer(reply_), ec);
        replied = true;
      } else if (replied) {
        asio::write(socket, asio::buffer(buf.data(), n), ec);  // the tunnel's echo
      }
    }
    finish();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  bool greet_first_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::string received_;
  bool accepted_ = false;
  bool finished_ = false;
};

// A gateway that takes any number of connections: each gets "200 Connection established" once its
// head is in, then an echo; each is closed when its peer's side ends.
class OpenGateway {
 public:
  OpenGateway() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OpenGateway() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void read() {
      socket.async_read_some(asio::buffer(buf), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                            std::size_t n) {
        if (ec) return;  // the peer's end (or a failure): the session goes, closing its socket
        std::string out(self->buf.data(), n);
        if (!self->replied) {
          self->head.append(out);
          if (self->head.find("\r\n\r\n") == std::string::npos) return self->read();
          self->replied = true;
          out = "HTTP/1.1 200 Connection established\r\n\r\n";
        }
        auto text = std::make_shared<std::string>(std::move(out));
        asio::async_write(self->socket, asio::buffer(*text),
                          [self, text](const boost::system::error_code& error, std::size_t) {
                            if (!error) self->read();
                          });
      });
    }
    tcp::socket socket;
    std::array<char, 4096> buf{};
    std::string head;
    bool replied = false;
  };
  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket))->read();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

inline std::string with_secret(const std::string& request_line, const std::string& more_headers = "") {
  return request_line + "\r\nProxy-Authorization: " + relay_proxy_authorization(kSecret) + "\r\n" + more_headers +
         "\r\n";
}

// A port where nothing listens.
inline std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace varnisk::securebrowser::testing
