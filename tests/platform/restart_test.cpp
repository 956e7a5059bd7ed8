// Starting the program again in place: the new image gets this process's arguments.
#include "platform/restart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends with a NUL, so stepping to end + 1 keeps empty ones: "a\0\0b\0" gives "a",
  // "" and "b".
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

TEST(Restart, TheNewProgramGetsTheSameArguments) {
  varnisk::testing::TempFolder folder;
  const auto out = folder / "args.txt";
  const auto program = folder / "program";
  // "$@" leaves out the script's own name, which is why the expected text below starts at index 1.
  varnisk::testing::TempFolder::write(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                   out.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A successful exec never returns, so status 99 means it failed; _exit keeps the child from
  // running the test program's exit handlers.
  if (child == 0) {
    (void)exec_program(program);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string expected;
  const auto args = own_arguments();
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_EQ(varnisk::testing::TempFolder::read(out), expected);

  // A failed exec leaves the calling process running, so this case needs no fork and can compare
  // the returned error text.
  EXPECT_EQ(exec_program(folder / "missing"), "No such file or directory");
}

}  // namespace
}  // namespace varnisk::platform
