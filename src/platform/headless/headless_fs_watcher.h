#pragma once
// The watcher twin: records which folders were watched and stopped, answers network and
// failure as the test set them, and reports the changes the test sends.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fs_watcher.h"

namespace varnisk::platform {

class HeadlessFsWatcher final : public FsWatcher, public std::enable_shared_from_this<HeadlessFsWatcher> {
 public:
  bool is_network_folder(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder, FolderFilter filter,
                                             FsChangeSink sink) override;

  void set_network(const std::filesystem::path& folder) { with([&] { network_.insert(folder); }); }
  void set_failure(std::string text) { with([&] { failure_ = std::move(text); }); }
  // Sends a change to the running watch of `folder`; false when none runs.
  bool report(const std::filesystem::path& folder, const FsChange& change);
  std::vector<std::filesystem::path> started() const;
  std::size_t running() const;

 private:
  template <typename F>
  void with(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }
  void forget(std::uint64_t id);

  mutable std::mutex mutex_;
  std::set<std::filesystem::path> network_;
  std::string failure_;
  std::vector<std::filesystem::path> started_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<std::filesystem::path, FsChangeSink>> running_;
};

}  // namespace varnisk::platform
