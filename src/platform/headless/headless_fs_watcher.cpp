/*
 * Keeps a table of running watches by id and passes a reported change to the sinks whose folder
 * matches. A watch handle carries only a weak pointer back to the watcher, and destroying the
 * handle erases its table entry. The watcher must be owned by a shared_ptr: otherwise
 * weak_from_this gives an empty pointer and the entry would outlive its handle.
 */
#include "platform/headless/headless_fs_watcher.h"

namespace varnisk::platform {
namespace {

class HeadlessWatch final : public FolderWatch {
 public:
  HeadlessWatch(std::weak_ptr<HeadlessFsWatcher> owner, std::function<void()> on_stop)
      : owner_(std::move(owner)), on_stop_(std::move(on_stop)) {}
  ~HeadlessWatch() override {
    if (owner_.lock()) on_stop_();
  }

 private:
  std::weak_ptr<HeadlessFsWatcher> owner_;
  std::function<void()> on_stop_;
};

}  // namespace

bool HeadlessFsWatcher::is_network_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  return network_.contains(folder);
}

Result<std::unique_ptr<FolderWatch>> HeadlessFsWatcher::watch(const std::filesystem::path& folder, FolderFilter,
                                                              FsChangeSink sink) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return fail(failure_);
    id = next_id_++;
    started_.push_back(folder);
    running_[id] = {folder, std::move(sink)};
  }
  std::weak_ptr<HeadlessFsWatcher> weak = weak_from_this();
  return std::unique_ptr<FolderWatch>(std::make_unique<HeadlessWatch>(weak, [weak, id] {
    if (auto self = weak.lock()) self->forget(id);
  }));
}

void HeadlessFsWatcher::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

bool HeadlessFsWatcher::report(const std::filesystem::path& folder, const FsChange& change) {
  std::vector<FsChangeSink> sinks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, watch] : running_) {
      if (watch.first == folder) sinks.push_back(watch.second);
    }
  }
  // The sinks are copies and run with the mutex released, so a sink may drop its own watch, which
  // calls forget and takes the same mutex. A watch dropped after the copy still gets this change.
  for (const auto& sink : sinks) sink(change);
  return !sinks.empty();
}

std::vector<std::filesystem::path> HeadlessFsWatcher::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t HeadlessFsWatcher::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

}  // namespace varnisk::platform
