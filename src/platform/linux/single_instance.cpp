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
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_place.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/linux/held_input_record.h"
#include "platform/linux/stoppable_thread.h"

namespace varnisk::platform {
namespace {

constexpr std::string_view kMagic = "VSI1";
constexpr std::size_t kMaxMessage = 1 << 20;
// What a private channel folder's name adds to the name of the folder it stands beside.
constexpr std::string_view kPrivateSuffix = "-XXXXXX";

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

std::string in_folder(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// The channel's folder must be ours and closed to everyone else, or nobody may trust
// what arrives through it.
Status prepare_channel_folder(const std::string& folder) { return core::prepare_private_folder(folder); }

// The profile's folder: the user's own, with the mode the user gave it. Whether others can write
// in it decides where the profile's lock is kept.
struct ProfileFolder {
  core::UniqueFd dir;
  bool shared = false;
};

Result<ProfileFolder> open_profile_folder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ProfileFolder profile{core::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (!profile.dir) return fail(core::errno_text(folder));
  struct stat st {};
  if (::fstat(profile.dir.get(), &st) != 0) return fail(core::errno_text(folder));
  if (st.st_uid != ::getuid()) return fail(folder + ": the folder is not the user's own");
  profile.shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return profile;
}

// A lock file `name` in the folder `dir` (at `path`): never through a link, never waited on. A
// lock that is not a plain file of the user's cannot decide anything.
Result<core::UniqueFd> open_lock_file(int dir, std::string_view name, const std::string& path) {
  core::UniqueFd lock(
      ::openat(dir, std::string(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) return fail(core::errno_text(path));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return fail(core::errno_text(path));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return fail(path + ": not a plain file of the user's");
  return lock;
}

// The program's own folder in a shared profile folder: the user's, mode 0700, not a link. Anything
// else standing there ends the start, as a lock that is not the user's does.
Result<core::UniqueFd> open_own_lock_folder(int profile_dir, const std::string& path) {
  return core::open_private_folder_at(profile_dir, std::string(kProfileLockFolder), path);
}

// The lock that decides which start runs the profile: in the profile's folder, or, where others
// can write in that, in the program's own folder inside it, where nobody else can put another
// file in its place.
Result<core::UniqueFd> open_profile_lock(const ProfileFolder& profile, const std::string& folder) {
  if (!profile.shared) return open_lock_file(profile.dir.get(), kProfileLockFile, in_folder(folder, kProfileLockFile));
  const std::string own = in_folder(folder, kProfileLockFolder);
  auto dir = open_own_lock_folder(profile.dir.get(), own);
  if (!dir) return fail(dir.error());
  return open_lock_file(dir->get(), kProfileLockFile, in_folder(own, kProfileLockFile));
}

// In a shared profile folder, the place programs of earlier versions take the lock: held as well,
// so that they and this one still find each other. Others may have put something there; only a
// plain file of the user's with no other name is used.
Result<core::UniqueFd> open_earlier_versions_lock(const ProfileFolder& profile, const std::string& folder) {
  const std::string path = in_folder(folder, kProfileLockFile);
  auto lock = open_lock_file(profile.dir.get(), kProfileLockFile, path);
  if (!lock) return lock;
  struct stat st {};
  if (::fstat(lock->get(), &st) != 0 || st.st_nlink != 1) return fail(path + ": a file with other names");
  return lock;
}

// The channel the profile's running instance wrote into its lock: one line, its socket's path.
std::optional<std::string> channel_of(int profile_lock) {
  char buffer[sizeof(sockaddr_un::sun_path) + 1];
  const ssize_t n = ::pread(profile_lock, buffer, sizeof buffer, 0);
  if (n < 2 || buffer[n - 1] != '\n' || buffer[0] != '/') return std::nullopt;  // none yet, or half written
  std::string path(buffer, static_cast<std::size_t>(n - 1));
  if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

Status write_channel_name(int profile_lock, const std::string& socket_path) {
  if (::ftruncate(profile_lock, 0) != 0) return fail(core::errno_text("ftruncate"));
  if (socket_path.empty()) return {};
  if (auto written = core::write_fully(profile_lock, socket_path + "\n"); !written) {
    return fail(core::system_error_text(written.error()));
  }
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
  if (path.size() >= sizeof addr.sun_path) return fail("instance socket path too long: " + path);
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

// Hands `me` to the instance listening at `socket_path` by the deadline; true when it took it.
bool hand_over(const std::string& socket_path, const SecondStart& me, Clock::time_point deadline) {
  auto addr = socket_address(socket_path);
  if (!addr) return false;
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A Unix socket connects at once, or fails (not listening yet, or its queue is full).
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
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

enum class LockOutcome { Taken, HandedOver, Unanswered };

// The claim of a start that did not take a lock.
InstanceClaim claim_of(LockOutcome outcome) {
  return {outcome == LockOutcome::HandedOver ? InstanceRole::HandedOver : InstanceRole::Unanswered, nullptr, {}, {}};
}

// Takes `lock`, or, while another instance holds it, hands this start over to it (it may
// still be setting up its channel) until the deadline.
template <typename HandOver>
Result<LockOutcome> take_or_hand_over(int lock, Clock::time_point deadline, HandOver try_hand_over) {
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(core::errno_text("flock"));
    if (try_hand_over()) return LockOutcome::HandedOver;
    if (Clock::now() >= deadline) return LockOutcome::Unanswered;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
  }
  return LockOutcome::Taken;
}

// One second start being read, with the time its whole message must be in by.
struct PendingStart {
  core::UniqueFd fd;
  Clock::time_point deadline;
  std::string bytes;
};

// Serves second starts on one thread, all at once: each connection has until its own deadline
// for its whole message, so one that sends slowly (or not at all) holds up no other.
class Listener {
 public:
  Listener(core::UniqueFd socket, std::string path, MainLoop& loop, std::function<void(SecondStart)> handler,
           std::chrono::milliseconds message_limit)
      : socket_(std::move(socket)),
        path_(std::move(path)),
        loop_(loop),
        handler_(std::move(handler)),
        message_limit_(message_limit) {}
  // The thread, the last member, is asked to end and joined before the socket closes.
  ~Listener() { ::unlink(path_.c_str()); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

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

  core::UniqueFd socket_;
  std::string path_;
  MainLoop& loop_;
  std::function<void(SecondStart)> handler_;
  std::chrono::milliseconds message_limit_;
  StoppableThread thread_;
};

// Listens at `folder`'s socket (one left by an instance that crashed is replaced).
Result<std::unique_ptr<Listener>> listen_in(const std::string& folder, MainLoop& loop,
                                            std::function<void(SecondStart)> handler,
                                            std::chrono::milliseconds message_limit) {
  const std::string path = in_folder(folder, kInstanceSocketFile);
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  ::unlink(path.c_str());
  core::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(core::errno_text("socket"));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return fail(core::errno_text("bind " + path));
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(socket.get(), 8) != 0) return fail(core::errno_text("listen"));
  auto listener = std::make_unique<Listener>(std::move(socket), path, loop, std::move(handler), message_limit);
  if (auto started = listener->start(); !started) return fail(started.error());
  return listener;
}

// A private channel folder stands beside the shared one, its name that one's and six random
// characters; only such a folder of the user's is ever removed.
bool is_private_channel_folder(const std::string& folder, const std::string& shared) {
  const std::filesystem::path path(folder), beside(shared);
  const std::string name = path.filename().string(), stem = beside.filename().string() + "-";
  struct stat st {};
  return path.parent_path() == beside.parent_path() && name.size() == stem.size() + kPrivateSuffix.size() - 1 &&
         name.compare(0, stem.size(), stem) == 0 && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid();
}

// The shared channel folder as the channel leaves it: the user's, closed to everyone else, not a link.
bool is_closed_channel_folder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

std::string held_input_record_in(const std::string& folder) { return in_folder(folder, kHeldInputFile); }

bool holds_held_input_record(const std::string& folder) {
  struct stat st {};
  return ::lstat(held_input_record_in(folder).c_str(), &st) == 0;
}

// What the channel leaves in a private folder: its socket, a record of held input (with the
// temporary files of its cut-short writes); then the folder, when nothing else is in it.
void remove_private_channel_folder(const std::string& folder) {
  ::unlink(in_folder(folder, kInstanceSocketFile).c_str());
  remove_held_input_record(held_input_record_in(folder));
  ::rmdir(folder.c_str());
}

// Made exclusively, mode 0700, with a name nobody can guess or take first.
Result<std::string> make_private_channel_folder(const std::string& shared) {
  std::string pattern = shared + std::string(kPrivateSuffix);
  if (::mkdtemp(pattern.data()) == nullptr) return fail(core::errno_text("mkdtemp " + pattern));
  return pattern;
}

// The channel of an instance that ended without closing it, named by a lock this start took.
struct LeftChannel {
  std::string folder;
  bool private_folder = false;
};

// The running instance: the profile's locks, and the channel when one could be opened.
class RunningInstance final : public SingleInstance {
 public:
  explicit RunningInstance(core::UniqueFd profile_lock) { locks_.push_back(std::move(profile_lock)); }
  ~RunningInstance() override {
    listener_.reset();
    if (!private_folder_.empty()) remove_private_channel_folder(private_folder_);
    (void)name_channel("");
  }
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  std::string channel_folder() const override { return listener_ ? folder_ : std::string(); }

  std::vector<std::string> left_channel_folders() const override {
    std::vector<std::string> out;
    for (const auto& left : left_) {
      if (left.folder != channel_folder()) out.push_back(left.folder);
    }
    return out;
  }

  void remove_left_channel_folders() override {
    for (const auto& left : left_) {
      if (!left.private_folder || left.folder == folder_) continue;
      if (holds_held_input_record(left.folder)) {
        core::log_warn("varnisk::control", "geri verilemeyen uzaktan giriş kaydı siliniyor: " + left.folder);
      }
      remove_private_channel_folder(left.folder);
    }
    left_.clear();
  }

  // The place earlier versions keep the lock, held as well.
  void also_hold(core::UniqueFd lock) { locks_.push_back(std::move(lock)); }

  // What the locks still name is the channel of an instance that ended without closing it. Its
  // private folder goes, unless a record of the input it held lies there for the start to give
  // back first; the folder looked for first is kept for such a record only. Other folders are
  // never looked into.
  void take_left_channels(const std::string& shared) {
    for (const auto& lock : locks_) {
      const auto channel = channel_of(lock.get());
      if (!channel) continue;
      const std::string folder = std::filesystem::path(*channel).parent_path().string();
      const bool private_folder = is_private_channel_folder(folder, shared);
      const bool known = std::any_of(left_.begin(), left_.end(), [&](const auto& l) { return l.folder == folder; });
      if (known || (!private_folder && (folder != shared || !is_closed_channel_folder(folder)))) continue;
      if (holds_held_input_record(folder)) {
        left_.push_back({folder, private_folder});
      } else if (private_folder) {
        remove_private_channel_folder(folder);
      }
    }
  }

  // Names the channel (or none) in every lock held.
  Status name_channel(const std::string& socket_path) {
    Status named;
    for (const auto& lock : locks_) {
      if (auto done = write_channel_name(lock.get(), socket_path); !done && named) named = done;
    }
    return named;
  }

  void listening(std::string folder, std::unique_ptr<Listener> listener, core::UniqueFd channel_lock,
                 bool private_folder) {
    folder_ = std::move(folder);
    listener_ = std::move(listener);
    channel_lock_ = std::move(channel_lock);
    if (private_folder) private_folder_ = folder_;
  }

 private:
  std::vector<core::UniqueFd> locks_;  // the one that decides first
  core::UniqueFd channel_lock_;
  std::string folder_;
  std::string private_folder_;
  std::vector<LeftChannel> left_;
  std::unique_ptr<Listener> listener_;
};

// The shared channel folder's lock, when that folder can be trusted with the channel.
Result<core::UniqueFd> open_channel_lock(const std::string& folder) {
  if (auto ready = prepare_channel_folder(folder); !ready) return fail(ready.error());
  const std::string path = in_folder(folder, kInstanceLockFile);
  core::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(core::errno_text(path));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + ": not a plain file");
  return lock;
}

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

namespace {

// Takes the profile's lock `lock`, or hands `me` over to the instance holding it through the
// channel it names.
Result<LockOutcome> take_profile_lock(int lock, const SecondStart& me, Clock::time_point deadline) {
  return take_or_hand_over(lock, deadline, [&] {
    const auto channel = channel_of(lock);
    return channel && hand_over(*channel, me, deadline);
  });
}

// In a shared profile folder: the place of earlier versions' lock, held as well when it can be
// used. Another instance holding it takes the start; the outcome says so.
Result<LockOutcome> hold_earlier_versions_lock(RunningInstance& instance, const ProfileFolder& profile,
                                               const std::string& folder, const SecondStart& me,
                                               Clock::time_point deadline) {
  auto lock = open_earlier_versions_lock(profile, folder);
  if (!lock) return fail(lock.error());
  auto outcome = take_profile_lock(lock->get(), me, deadline);
  if (outcome && *outcome == LockOutcome::Taken) instance.also_hold(std::move(*lock));
  return outcome;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const InstanceFolders& folders, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits) {
  // Whoever holds the profile's lock runs the profile; the others hand over through the
  // channel it names. One that ends meanwhile leaves the lock to the next start.
  auto profile_folder = open_profile_folder(folders.profile);
  if (!profile_folder) return fail(profile_folder.error());
  auto profile_lock = open_profile_lock(*profile_folder, folders.profile);
  if (!profile_lock) return fail(profile_lock.error());
  const auto deadline = Clock::now() + limits.hand_over;
  auto profile = take_profile_lock(profile_lock->get(), me, deadline);
  if (!profile) return fail(profile.error());
  if (*profile != LockOutcome::Taken) return claim_of(*profile);
  auto instance = std::make_unique<RunningInstance>(std::move(*profile_lock));

  std::string shared_note;
  if (profile_folder->shared) {
    shared_note = "profilin klasörü başkalarınca da yazılabilir (" + folders.profile + "); profilin kilidi " +
                  in_folder(folders.profile, kProfileLockFolder) + " içinde";
    auto earlier = hold_earlier_versions_lock(*instance, *profile_folder, folders.profile, me, deadline);
    if (!earlier) {
      shared_note += "; eski sürümlerin kilidi tutulamadı: " + earlier.error();
    } else if (*earlier != LockOutcome::Taken) {
      return claim_of(*earlier);
    }
  }

  // Ours now: what the locks still name is the channel of an instance that crashed.
  instance->take_left_channels(folders.channel);
  (void)instance->name_channel("");

  // The channel: in the shared folder when it can be trusted, else in a private one beside it.
  std::string folder, note;
  core::UniqueFd channel_lock;
  if (auto lock = open_channel_lock(folders.channel); !lock) {
    note = lock.error();
  } else {
    // A program of an earlier version knows only this lock: while it runs, it takes the start.
    const std::string socket_path = in_folder(folders.channel, kInstanceSocketFile);
    auto shared = take_or_hand_over(lock->get(), deadline, [&] { return hand_over(socket_path, me, deadline); });
    if (!shared) {
      note = shared.error();
    } else if (*shared != LockOutcome::Taken) {
      return claim_of(*shared);
    } else {
      channel_lock = std::move(*lock);
      folder = folders.channel;
    }
  }
  const auto primary = [&](std::string why) {
    return InstanceClaim{InstanceRole::Primary, std::move(instance), std::move(why), shared_note};
  };
  const bool private_folder = folder.empty();
  if (private_folder) {
    note = "tek örnek kanalı ortak klasörde açılamadı (" + note + "); kanal özel bir klasörde";
    auto made = make_private_channel_folder(folders.channel);
    if (!made) return primary(note + " de açılamadı: " + made.error());
    folder = *made;
  }
  auto listener = listen_in(folder, loop, std::move(on_second_start), limits.message);
  if (!listener) {
    if (private_folder) remove_private_channel_folder(folder);
    return primary("tek örnek kanalı açılamadı: " + listener.error());
  }
  instance->listening(folder, std::move(*listener), std::move(channel_lock), private_folder);
  if (auto named = instance->name_channel(in_folder(folder, kInstanceSocketFile)); !named) {
    note = "tek örnek kanalı profil kilidine yazılamadı: " + named.error();
  }
  return primary(note);
}

}  // namespace varnisk::platform
