#pragma once
// A fresh, uniquely named folder under the system's temp folder, removed with
// everything in it when the test ends (or, for WebKit's folders, when the test
// program ends); safe under ctest -j.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.h"

namespace varnisk::testing {

class TempFolder {
 public:
  // WebKit goes on using a web context's folders after the test that made the context has ended:
  // a web process whose sandbox is still being set up binds the data folder's "mediakeys", and a
  // folder removed under it fails the sandbox, for which WebKit ends the whole test program (from
  // the main loop, in whichever test runs next). A folder given to a web context stays until the
  // test program ends, when no main loop runs any more.
  enum class Removal { AtTestEnd, AtProgramEnd };

  explicit TempFolder(Removal removal = Removal::AtTestEnd)
      : TempFolder(std::filesystem::temp_directory_path(), removal) {}
  // Under `parent` instead.
  explicit TempFolder(const std::filesystem::path& parent, Removal removal = Removal::AtTestEnd)
      : removal_(removal) {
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
    if (removal_ == Removal::AtProgramEnd) {
      remove_at_program_end(path_);
    } else {
      remove_now(path_);
    }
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
  static void remove_now(const std::filesystem::path& path) {
    std::error_code failed;
    // A second try for what a helper process wrote into the folder while it went.
    if (std::filesystem::remove_all(path, failed) == static_cast<std::uintmax_t>(-1)) {
      std::filesystem::remove_all(path, failed);
    }
  }
  static void remove_at_program_end(std::filesystem::path path) {
    struct Kept {
      std::mutex mutex;
      std::vector<std::filesystem::path> paths;
      ~Kept() {
        for (const auto& path : paths) remove_now(path);
      }
    };
    static Kept kept;
    std::lock_guard lock(kept.mutex);
    kept.paths.push_back(std::move(path));
  }

  Removal removal_;
  std::filesystem::path path_;
};

}  // namespace varnisk::testing
