#pragma once
// What processes started by the test hold: the targets of a fresh child's descriptors above
// 0-2, as the child itself reads them from /proc, the descriptors of the processes this one
// started (through others too, such as a sandbox), and the loopback TCP sockets of this
// machine by port and this process's own sockets, to tell whose sockets those are.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace varnisk::testing {

// "socket:[inode]", "pipe:[inode]", a path...: one entry per descriptor above 2 of a child
// started now with posix_spawn.
inline std::vector<std::string> descriptors_a_child_inherits() {
  PeerProcess child({"/bin/sh", "-c",
                     "for f in /proc/$$/fd/*; do n=${f##*/}; if [ \"$n\" -gt 2 ]; then readlink \"$f\"; fi; done; "
                     "echo end"});
  std::vector<std::string> targets;
  while (auto line = child.next_line()) {
    if (*line == "end") return targets;
    if (!line->empty()) targets.push_back(*line);  // the shell's own listing of the folder is gone by now
  }
  ADD_FAILURE() << "the child did not list its descriptors";
  return targets;
}

// The "socket:[inode]" names of the IPv4 TCP sockets whose local port is `local_port` or whose
// remote port is `remote_port` (0: none). Sockets still waiting in a listen queue have none yet.
inline std::set<std::string> tcp_sockets_by_port(int local_port, int remote_port = 0) {
  std::set<std::string> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto port_of = [](const std::string& address) { return std::stoi(address.substr(address.find(':') + 1), nullptr, 16); };
    const bool ours = port_of(local) == local_port || (remote_port != 0 && port_of(remote) == remote_port);
    if (ours && inode != "0") found.insert("socket:[" + inode + "]");
  }
  return found;
}

struct ProcessEntry {
  int pid = 0;
  std::string name;  // the kernel's short name ("comm")
};

// Every process whose chain of parents leads to this one.
inline std::vector<ProcessEntry> descendant_processes() {
  std::map<int, int> parent_of;
  std::map<int, std::string> name_of;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string base = entry.path().filename().string();
    if (base.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    parent_of[std::stoi(base)] = parent;
    name_of[std::stoi(base)] = line.substr(open + 1, close - open - 1);
  }
  const int self = static_cast<int>(::getpid());
  std::vector<ProcessEntry> found;
  for (const auto& [pid, parent] : parent_of) {
    int up = parent;
    for (int steps = 0; up > 1 && up != self && steps < 64; ++steps) up = parent_of.count(up) ? parent_of[up] : 0;
    if (up == self && pid != self) found.push_back({pid, name_of[pid]});
  }
  return found;
}

// The targets of every descriptor of `pid` that this process may read.
inline std::vector<std::string> descriptor_targets(int pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
    if (!link_ec) targets.push_back(target.string());
  }
  return targets;
}

// WebKit's helper processes that this one started (web and network processes, their bubblewrap
// sandbox, the bus proxy) that hold one of `targets`, as "name holds target" lines; `inspected`
// counts the helpers whose descriptors could be read.
inline std::vector<std::string> webkit_helpers_holding(const std::set<std::string>& targets, std::size_t& inspected) {
  std::vector<std::string> held;
  inspected = 0;
  for (const auto& process : descendant_processes()) {
    if (!process.name.starts_with("WebKit") && process.name != "bwrap" && process.name != "xdg-dbus-proxy") continue;
    const auto own = descriptor_targets(process.pid);
    inspected += !own.empty();
    for (const auto& target : own) {
      if (targets.contains(target)) held.push_back(process.name + " holds " + target);
    }
  }
  return held;
}

// The "socket:[inode]" targets of this process's own descriptors.
inline std::set<std::string> own_sockets() {
  std::set<std::string> sockets;
  for (auto& target : descriptor_targets(static_cast<int>(::getpid()))) {
    if (target.starts_with("socket:")) sockets.insert(std::move(target));
  }
  return sockets;
}

}  // namespace varnisk::testing
