#pragma once
// What another thread of this process is doing, as the kernel sees it: lets a test wait for a
// thread to block on a lock (a positive marker) instead of waiting a while for it not to get in.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace varnisk::testing {

// The kernel's id of the calling thread.
inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while thread `tid` of this process sleeps in a futex wait: blocked on a lock or a
// condition, not running.
inline bool waits_on_a_lock(pid_t tid) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  syscall_file >> number;
  return syscall_file && number == SYS_futex;
}

}  // namespace varnisk::testing
