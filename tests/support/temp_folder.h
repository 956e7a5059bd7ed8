#pragma once
// A fresh, uniquely named folder under the system's temp folder, removed with
// everything in it when the test ends; safe under ctest -j.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/atomic_file.h"

namespace varnisk::testing {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  // Under `parent` instead.
  explicit TempFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "varnisk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // A parent for files of hundreds of megabytes that live for a moment: the memory file
  // system where there is one, so that writing them waits for no disk; else the temp folder.
  static std::filesystem::path in_memory_parent() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Writes a fixture file under the folder; its path.
  std::filesystem::path add_file(const std::filesystem::path& name, std::string_view bytes) const {
    write(path_ / name, bytes);
    return path_ / name;
  }
  // Plain writes for fixtures (not through the atomic writer that some tests test).
  static void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  static std::string read(const std::filesystem::path& file) {
    auto bytes = core::read_whole_file(file);
    return bytes ? *bytes : std::string("<unreadable: ") + bytes.error() + ">";
  }

 private:
  std::filesystem::path path_;
};

}  // namespace varnisk::testing
