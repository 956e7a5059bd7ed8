#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/linux/stoppable_thread.h"

namespace varnisk::platform {
namespace {

constexpr std::string_view kMagic = "VSI1";
constexpr std::size_t kMaxMessage = 1 << 20;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(const std::string& in, std::size_t& at, std::uint32_t& v) {
  if (in.size() - at < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

// The folder must be ours and closed to everyone else, or nobody may trust
// what arrives through it.
Status prepare_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(core::errno_text("mkdir"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(core::errno_text("lstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail("instance folder is not the user's own folder");
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(core::errno_text("chmod"));
  return {};
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("instance socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetryPause{100};

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Hands `me` to the running instance by the deadline; true when it took it.
bool hand_over(const sockaddr_un& addr, const SecondStart& me, Clock::time_point deadline) {
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A Unix socket connects at once, or fails (not listening yet, or its queue is full).
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (!peer_is_same_user(fd.get())) return false;
  if (!send_all(fd.get(), encode_second_start(me), deadline)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  while (wait_ready(fd.get(), POLLIN, deadline)) {
    const ssize_t n = ::recv(fd.get(), &ack, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1 && ack == '1';
  }
  return false;
}

// One second start being read, with the time its whole message must be in by.
struct PendingStart {
  core::UniqueFd fd;
  Clock::time_point deadline;
  std::string bytes;
};

// Serves second starts on one thread, all at once: each connection has until its own deadline
// for its whole message, so one that sends slowly (or not at all) holds up no other.
class Listener final : public SingleInstance {
 public:
  Listener(core::UniqueFd lock, core::UniqueFd socket, std::string path, MainLoop& loop,
           std::function<void(SecondStart)> handler, std::chrono::milliseconds message_limit)
      : lock_(std::move(lock)),
        socket_(std::move(socket)),
        path_(std::move(path)),
        loop_(loop),
        handler_(std::move(handler)),
        message_limit_(message_limit) {}
  // The thread, the last member, is asked to end and joined before the socket closes.
  ~Listener() override { ::unlink(path_.c_str()); }
  Status start() {
    return thread_.start("varnisk-instance", [this](int stop_fd) { serve(stop_fd); });
  }

 private:
  // Enough for any number of people starting the program at once; beyond it new
  // connections wait in the listen queue until a slot frees, at the latest at a deadline.
  static constexpr std::size_t kMaxPending = 16;

  void serve(int stop_fd) {
    std::vector<PendingStart> pending;
    std::vector<pollfd> fds;
    while (true) {
      const short accepting = pending.size() < kMaxPending ? POLLIN : 0;
      fds.assign({{stop_fd, POLLIN, 0}, {socket_.get(), accepting, 0}});
      for (const auto& p : pending) fds.push_back({p.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), next_timeout(pending)) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      for (std::size_t i = pending.size(); i-- > 0;) {
        bool keep = fds[i + 2].revents == 0 || read_some(pending[i]);
        if (keep && Clock::now() >= pending[i].deadline) {
          core::log_warn("varnisk::app", "ikinci başlatma iletisi süresinde gelmedi; bağlantı kapatıldı");
          keep = false;
        }
        if (!keep) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (fds[1].revents & POLLIN) accept_one(pending);
    }
  }

  static int next_timeout(const std::vector<PendingStart>& pending) {
    if (pending.empty()) return -1;
    auto first = pending.front().deadline;
    for (const auto& p : pending) first = std::min(first, p.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }

  void accept_one(std::vector<PendingStart>& pending) {
    core::UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) return;
    if (!peer_is_same_user(peer.get())) {
      core::log_warn("varnisk::app", "başka kullanıcıdan gelen bağlantı reddedildi");
      return;
    }
    pending.push_back({std::move(peer), Clock::now() + message_limit_, {}});
  }

  // Reads what has arrived; false once the connection is done with (answered or dropped).
  bool read_some(PendingStart& p) {
    char buffer[4096];
    const ssize_t n = ::recv(p.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n > 0) {
      if (p.bytes.size() + static_cast<std::size_t>(n) > kMaxMessage) return false;
      p.bytes.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    auto start = decode_second_start(p.bytes);
    if (!start) return false;
    // Queued before the answer: once the second start has its answer, the
    // running instance has taken the start over.
    loop_.post([handler = handler_, start = std::move(start.value())]() mutable { handler(std::move(start)); });
    (void)::send(p.fd.get(), "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }

  core::UniqueFd lock_;
  core::UniqueFd socket_;
  std::string path_;
  MainLoop& loop_;
  std::function<void(SecondStart)> handler_;
  std::chrono::milliseconds message_limit_;
  StoppableThread thread_;
};

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(start.args.size() + 1));
  for (const std::string* s : {&start.cwd}) {
    put_u32(out, static_cast<std::uint32_t>(s->size()));
    out += *s;
  }
  for (const auto& arg : start.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

Result<SecondStart> decode_second_start(const std::string& bytes) {
  if (bytes.compare(0, kMagic.size(), kMagic) != 0) return fail("not a second-start message");
  std::size_t at = kMagic.size();
  std::uint32_t count = 0;
  if (!get_u32(bytes, at, count) || count == 0 || count > 4096) return fail("bad count");
  std::vector<std::string> items;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!get_u32(bytes, at, len) || bytes.size() - at < len) return fail("truncated");
    items.push_back(bytes.substr(at, len));
    at += len;
  }
  if (at != bytes.size()) return fail("trailing bytes");
  SecondStart start;
  start.cwd = std::move(items.front());
  start.args.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  return start;
}

std::string default_instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::string(runtime) + "/varnisk-hub";
  return "/tmp/varnisk-hub-" + std::to_string(::getuid());
}

Result<InstanceClaim> claim_single_instance(const std::string& folder, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits) {
  if (auto ready = prepare_folder(folder); !ready) return fail(ready.error());
  const std::string socket_path = folder + "/" + std::string(kInstanceSocketFile);
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  // Whoever holds the lock is the running instance; the others hand over. One that
  // ends meanwhile leaves the lock to the next start.
  const std::string lock_path = folder + "/" + std::string(kInstanceLockFile);
  core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(core::errno_text("open lock"));
  const auto deadline = Clock::now() + limits.hand_over;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(core::errno_text("flock"));
    // No listener yet: the running instance is still setting up its socket.
    if (hand_over(*addr, me, deadline)) return InstanceClaim{InstanceRole::HandedOver, nullptr};
    if (Clock::now() >= deadline) return InstanceClaim{InstanceRole::Unanswered, nullptr};
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
  }

  ::unlink(socket_path.c_str());  // left over from an instance that crashed
  core::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(core::errno_text("socket"));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail(core::errno_text("bind"));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(socket.get(), 8) != 0) return fail(core::errno_text("listen"));
  auto guard = std::make_unique<Listener>(std::move(lock), std::move(socket), socket_path, loop,
                                          std::move(on_second_start), limits.message);
  if (auto started = guard->start(); !started) return fail(started.error());
  return InstanceClaim{InstanceRole::Primary, std::move(guard)};
}

}  // namespace varnisk::platform
