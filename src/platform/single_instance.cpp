/*
 * Makes one process the primary for a folder and carries the working folder and arguments of later
 * starts to it over a Unix socket. claim_single_instance prepares the folder and tries a
 * non-blocking lock. The winner binds the socket and returns a Listener, whose thread decodes
 * incoming messages and posts them to the main loop. A loser connects, sends its encoded start and
 * waits for a one-byte acknowledgement, retrying for a while. Both ends compare the peer's user id
 * with their own before any data passes.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace varnisk::platform {
namespace {

constexpr std::string_view kMagic = "VSI1";
constexpr std::size_t kMaxMessage = 1 << 20;

// Least significant byte first, whatever the machine's own order: 258 becomes the bytes 02 01 00
// 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Needs at <= in.size(), or the unsigned subtraction would wrap. decode_second_start keeps to this
// by advancing only over bytes it has checked.
bool get_u32(const std::string& in, std::size_t& at, std::uint32_t& v) {
  if (in.size() - at < 4) return false;
  v = 0;
  // Going through unsigned char stops a byte such as 0x80 from being sign-extended over the higher
  // bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

// The folder must be ours and closed to everyone else, or nobody may trust
// what arrives through it.
Status prepare_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(core::errno_text("mkdir"));
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory test
  // below, even one that points to a folder of the user's.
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

// Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. The limit
// applies to each blocking socket call by itself.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
  struct timeval tv {};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Using >= leaves room for the terminating NUL that the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return fail("instance socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The message has no total length in front: it ends when the sender shuts down its writing side
// and recv returns 0. An error, a timeout or more than kMaxMessage bytes gives none, and the limit
// is tested before the buffer grows.
std::optional<std::string> read_all(int fd) {
  std::string data;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return data;
    if (n < 0 || data.size() + static_cast<std::size_t>(n) > kMaxMessage) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Hands `me` to the running instance; true when it took it.
bool hand_over(const sockaddr_un& addr, const SecondStart& me) {
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  set_timeouts(fd.get(), std::chrono::seconds(5));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (!peer_is_same_user(fd.get())) return false;
  if (!write_all(fd.get(), encode_second_start(me))) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // Only the byte '1' counts as taken; a timeout or a closed connection leaves ack unused and
  // returns false.
  char ack = 0;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == '1';
}

// Holds the lock's descriptor for as long as it lives, so destroying it is what lets another
// process become primary.
class Listener final : public SingleInstance {
 public:
  Listener(core::UniqueFd lock, core::UniqueFd socket, std::string path, MainLoop& loop,
           std::function<void(SecondStart)> handler)
      : lock_(std::move(lock)), socket_(std::move(socket)), path_(std::move(path)) {
    thread_ = std::thread([this, &loop, handler = std::move(handler)] { accept_loop(loop, handler); });
  }
  ~Listener() override {
    // Set before the shutdown, so that the woken thread finds it. The socket file is removed while
    // lock_ is still held, so it cannot be one that a successor has just bound.
    stopping_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  void accept_loop(MainLoop& loop, const std::function<void(SecondStart)>& handler) {
    while (!stopping_) {
      core::UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        // An interrupted call or a connection dropped by its peer concerns one attempt only; other
        // errors, including the one after shutdown, end the thread.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      if (!peer_is_same_user(peer.get())) {
        core::log_warn("varnisk::app", "başka kullanıcıdan gelen bağlantı reddedildi");
        continue;
      }
      set_timeouts(peer.get(), std::chrono::seconds(5));
      auto bytes = read_all(peer.get());
      // A peer whose message is unreadable or malformed gets no acknowledgement, so its hand_over
      // returns false.
      if (!bytes) continue;
      auto start = decode_second_start(*bytes);
      if (!start) continue;
      // Queued before the answer: once the second start has its answer, the
      // running instance has taken the start over.
      loop.post([handler, start = std::move(start.value())]() mutable { handler(std::move(start)); });
      write_all(peer.get(), "1");
    }
  }

  core::UniqueFd lock_;
  core::UniqueFd socket_;
  std::string path_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  std::string out(kMagic);
  // The count includes the working folder, which travels as the first item. With cwd "/a" and one
  // argument "x" the message is the magic, 2, 2, "/a", 1, "x": 19 bytes in all.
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
  // A count of 0 is refused because the first item is needed below as the working folder.
  if (!get_u32(bytes, at, count) || count == 0 || count > 4096) return fail("bad count");
  std::vector<std::string> items;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    // Comparing len with the bytes that remain, instead of adding it to at, cannot overflow.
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
  // A relative value is ignored, since it would name a different folder for each working
  // directory.
  if (runtime && *runtime == '/') return std::string(runtime) + "/varnisk-hub";
  return "/tmp/varnisk-hub-" + std::to_string(::getuid());
}

Result<InstanceClaim> claim_single_instance(const std::string& folder, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start) {
  if (auto ready = prepare_folder(folder); !ready) return fail(ready.error());
  const std::string socket_path = folder + "/instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  // Whoever holds the lock is the running instance; the others hand over.
  const std::string lock_path = folder + "/instance.lock";
  // O_NOFOLLOW refuses a link in the lock file's place. The file may stay behind after a crash:
  // what counts is the flock, which the kernel drops when its holder's descriptors close.
  core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(core::errno_text("open lock"));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means that another process holds the lock; other errors are failures of
    // their own.
    if (errno != EWOULDBLOCK) return fail(core::errno_text("flock"));
    // The running instance may still be setting up its socket: try for a while.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Fifty attempts with 100 ms between them give the running instance about 5 s, plus the time
      // the attempts themselves take.
      if (hand_over(*addr, me)) return InstanceClaim{InstanceRole::HandedOver, nullptr};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("the running instance did not answer");
  }

  ::unlink(socket_path.c_str());  // left over from an instance that crashed
  // Only the lock's holder gets this far, so removing the old socket file and binding anew cannot
  // disturb a running instance.
  core::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(core::errno_text("socket"));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail(core::errno_text("bind"));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(socket.get(), 8) != 0) return fail(core::errno_text("listen"));
  auto guard = std::make_unique<Listener>(std::move(lock), std::move(socket), socket_path, loop,
                                          std::move(on_second_start));
  return InstanceClaim{InstanceRole::Primary, std::move(guard)};
}

}  // namespace varnisk::platform
