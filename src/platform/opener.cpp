#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace varnisk::platform {

Status spawn_xdg_open(const std::string& url) {
  // The URL is one argument of the vector: no shell parses it. A leading "-"
  // could pass for an option, so such text is refused.
  if (url.empty() || url.front() == '-') return fail("invalid url");
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));
  // Reap it in the background so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace varnisk::platform
