#pragma once
// Real peer programs for the integration tests (the servers in tests/peers/, tinyproxy,
// dbus-daemon): started from the test with pipes on standard input and output, read with
// poll, stopped when the test ends.
//
// A peer that listens announces its port as the first line of its output, {"port": n}, and
// may print more JSON lines after it (what it saw). It ends when its input closes or on SIGTERM.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "support/bounded_wait.h"

extern char** environ;

namespace varnisk::testing {

struct PeerOptions {
  // Environment entries "NAME=value" on top of the test's own (replacing the same name).
  std::vector<std::string> env;
  // False sends the output to /dev/null: for chatty programs whose output nobody reads, which
  // would otherwise block on a full pipe.
  bool read_output = true;
};

// The command line of a Node peer in tests/peers/.
inline std::vector<std::string> node_peer(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"node", std::string(VARNISK_SOURCE_DIR) + "/tests/peers/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv, PeerOptions options = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for " << argv.at(0);
      return;
    }
    core::UniqueFd child_in(in[0]), child_out(out[1]);
    input_.reset(in[1]);
    output_.reset(out[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    if (options.read_output) posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = environment(options.env);
    const int rc = posix_spawnp(&pid_, argv.at(0).c_str(), &actions, nullptr, pointers(argv).data(),
                                pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << argv.at(0);
    }
  }
  ~PeerProcess() {
    input_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit code once the program ended by itself within `limit` (128 + the signal when a
  // signal ended it); none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kWaitLimit) {
    int status = 0;
    if (pid_ <= 0 || !wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() { return pid_ > 0 && !wait_exit(std::chrono::milliseconds(0)); }
  // Sends `signal` to the program (SIGKILL: ended as a crash ends it, with nothing of its own run).
  void send_signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // The next line of output without its newline; none when the peer closed its output or said
  // nothing for `wait` (a peer that hangs fails the test, not the run).
  std::optional<std::string> next_line(std::chrono::milliseconds wait = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{output_.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = read(output_.get(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The next line as JSON; none as above, or when the line is not JSON.
  std::optional<nlohmann::json> next_json(std::chrono::milliseconds wait = kWaitLimit) {
    auto line = next_line(wait);
    if (!line) return std::nullopt;
    auto parsed = nlohmann::json::parse(*line, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  // The port the peer announced in its first line; 0 (and a failure) when none came. Ask for it
  // before reading the lines that follow.
  int port() {
    if (!port_) {
      const auto line = next_json();
      port_ = line && line->is_object() && line->contains("port") && line->at("port").is_number_integer()
                  ? line->at("port").get<int>()
                  : 0;
      if (*port_ == 0) ADD_FAILURE() << "the peer did not announce its port";
    }
    return *port_;
  }

 private:
  static std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto replaced = [&](const std::string& x) { return entry.starts_with(x.substr(0, x.find('=') + 1)); };
      if (std::none_of(extra.begin(), extra.end(), replaced)) env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
  }

  pid_t pid_ = -1;
  core::UniqueFd input_;
  core::UniqueFd output_;
  std::string pending_;
  std::optional<int> port_;
};

// For programs that cannot announce a port (tinyproxy): a loopback port nobody listens on right now.
inline int free_loopback_port() {
  core::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

// True once something accepts connections on the loopback port (bounded).
inline bool wait_until_listening(int port) {
  return wait_until([port] {
    core::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  });
}

}  // namespace varnisk::testing
