#pragma once
// What the account commands ask of the office flows: open files, and the ones that waited for a sign-in.
#include <filesystem>
#include <vector>

namespace varnisk::office {

class OfficeFiles {
 public:
  virtual ~OfficeFiles() = default;
  // Opens the files as a start with them does (policy, the wait for a sign-in, the import); any thread.
  virtual void open(std::vector<std::filesystem::path> files) = 0;
  // The files that waited for a sign-in, handed over once.
  virtual std::vector<std::filesystem::path> take_pending() = 0;
};

}  // namespace varnisk::office
