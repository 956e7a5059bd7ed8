#include "net/curl_handles.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace varnisk::net {
namespace {

// Set while this thread runs a transfer of ours.
thread_local bool t_close_on_exec = false;

}  // namespace

CURLcode perform_close_on_exec(CURL* easy) {
  t_close_on_exec = true;
  const CURLcode code = curl_easy_perform(easy);
  t_close_on_exec = false;
  return code;
}

}  // namespace varnisk::net

// The C library's socket and socketpair, as libcurl and every other library of the program
// call them: the dynamic linker finds these in the program before the C library's, so the
// flag is added where libcurl leaves it out. Outside a transfer of ours each call is passed
// to the kernel unchanged, exactly as the C library would.
extern "C" int socket(int domain, int type, int protocol) noexcept {
  if (varnisk::net::t_close_on_exec) type |= SOCK_CLOEXEC;
  return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
}

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  if (varnisk::net::t_close_on_exec) type |= SOCK_CLOEXEC;
  return static_cast<int>(::syscall(SYS_socketpair, domain, type, protocol, fds));
}
