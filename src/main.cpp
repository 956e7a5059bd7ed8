/*
 * Hands the arguments after the program name to run(), whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "app/run.h"
#include "core/memory_policy.h"

int main(int argc, char** argv) {
  varnisk::core::give_back_large_blocks();
  std::vector<std::string> args(argv + 1, argv + argc);
  return varnisk::app::run(args);
}
