#include "sync/engine/local_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {

std::string sync_state_path(std::string_view name) { return join_relative(kStateFolderName, name); }

bool scan_takes(const IgnoreList& ignore, std::string_view folder, const FsEntry& entry, std::string& item_path) {
  const FsKind kind = entry.stat.kind;
  if (kind == FsKind::Link || kind == FsKind::Other) return false;
  if (!core::is_valid_utf8(entry.name)) return false;
  const bool is_root = folder.empty();
  if (is_root && entry.name == kStateFolderName) return false;
  item_path.assign(folder);
  if (!is_root) item_path.push_back('/');
  item_path.append(entry.name);
  return !is_ignored_path(ignore, item_path, kind == FsKind::Folder);
}

namespace {

// An item on the walk's stack, as it goes into the tree.
struct Listed {
  PathTable::Row key;  // NFC
  LocalEntry entry;          // its `disk` the path as on disk
  std::size_t folder = 0;    // a folder's own listing, when listed ahead
};

// An item of one folder's listing. The walk's thread makes the item's path and key, so the
// tree's strings come from one heap however many threads list.
struct ListedName {
  FsEntry entry;  // the name as on disk
  std::string nfc_name;  // empty when the name is NFC already
  std::size_t folder = 0;
  std::string_view key_name() const { return nfc_name.empty() ? std::string_view(entry.name) : nfc_name; }
};

// One folder's items in key order (of two items with one key, the one listed later comes
// later), or the failure that ends the scan.
struct FolderListing {
  std::vector<ListedName> items;
  std::optional<std::string> error;
};

FolderListing list_folder(LocalFs& fs, const IgnoreList& ignore, std::string_view path) {
  FolderListing out;
  auto entries = fs.list(path);
  if (!entries) {
    out.error = std::move(entries.error().text);
    return out;
  }
  std::string item_path;
  out.items.reserve(entries->size());
  for (auto& entry : entries.value()) {
    if (!scan_takes(ignore, path, entry, item_path)) continue;
    std::string nfc_name = is_nfc(entry.name) ? std::string() : nfc(entry.name);
    out.items.push_back(ListedName{std::move(entry), std::move(nfc_name)});
  }
  // Keys of one folder differ only in their last name.
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const ListedName& a, const ListedName& b) { return a.key_name() < b.key_name(); });
  return out;
}

// Hands the walk each folder's listing when it reaches the folder.
class FolderLister {
 public:
  virtual ~FolderLister() = default;
  // `id` is the folder's `Listed::folder` (0 for the root), `path` its path on disk.
  virtual FolderListing take(std::size_t id, std::string_view path) = 0;
};

class ListingInPlace final : public FolderLister {
 public:
  ListingInPlace(LocalFs& fs, const IgnoreList& ignore) : fs_(fs), ignore_(ignore) {}
  FolderListing take(std::size_t, std::string_view path) override { return list_folder(fs_, ignore_, path); }

 private:
  LocalFs& fs_;
  const IgnoreList& ignore_;
};

// Lists folders on a few threads of its own, ahead of the walk and in about the order the
// walk needs them. A folder nobody has started yet is listed by the walk's own thread, so
// the walk never waits for queued work, and with no thread started it lists everything
// itself. Listed items not yet taken are bounded, so a huge tree cannot run far past the
// entry limit.
class ListingAhead final : public FolderLister {
 public:
  ListingAhead(LocalFs& fs, const IgnoreList& ignore, unsigned threads) : fs_(fs), ignore_(ignore) {
    folders_.push_back(Folder{});  // the root
    queue_.push_back(0);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the walk lists what they leave
      }
    }
  }
  ~ListingAhead() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  FolderListing take(std::size_t id, std::string_view) override {
    std::unique_lock lock(mutex_);
    Folder& folder = folders_[id];
    if (folder.state == State::Queued) list_one(folder, lock);
    listed_.wait(lock, [&folder] { return folder.state == State::Listed; });
    FolderListing out = std::move(folder.listing);
    folder = Folder{State::Taken, {}, {}};
    const bool was_full = waiting_items_ >= kMaxWaitingItems;
    waiting_items_ -= out.items.size();
    lock.unlock();
    if (was_full) work_ready_.notify_all();
    return out;
  }

 private:
  static constexpr std::size_t kMaxWaitingItems = 16384;
  enum class State { Queued, Listing, Listed, Taken };
  struct Folder {
    State state = State::Queued;
    std::string path;
    FolderListing listing;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || (!queue_.empty() && waiting_items_ < kMaxWaitingItems); });
      if (stopping_) return;
      Folder& folder = folders_[queue_.back()];
      queue_.pop_back();
      if (folder.state == State::Queued) list_one(folder, lock);  // else the walk took it
    }
  }

  // Lists `folder` with the lock released; queues its subfolders, the first on top.
  void list_one(Folder& folder, std::unique_lock<std::mutex>& lock) {
    folder.state = State::Listing;
    lock.unlock();
    FolderListing listing = list_folder(fs_, ignore_, folder.path);
    std::vector<Folder> subfolders;
    for (const auto& item : listing.items)
      if (item.entry.stat.kind == FsKind::Folder)
        subfolders.push_back(Folder{State::Queued, join_relative(folder.path, item.entry.name), {}});
    lock.lock();
    std::size_t next = folders_.size();
    for (auto& item : listing.items)
      if (item.entry.stat.kind == FsKind::Folder) item.folder = next++;
    for (auto& sub : subfolders) folders_.push_back(std::move(sub));
    for (std::size_t id = folders_.size(); id > folders_.size() - subfolders.size(); --id) queue_.push_back(id - 1);
    waiting_items_ += listing.items.size();
    folder.listing = std::move(listing);
    folder.state = State::Listed;
    listed_.notify_all();
    if (!subfolders.empty()) work_ready_.notify_all();
  }

  LocalFs& fs_;
  const IgnoreList& ignore_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // queued work, room for more, or stopping
  std::condition_variable listed_;
  std::deque<Folder> folders_;  // by id; elements never move
  std::vector<std::size_t> queue_;  // ids, last first
  std::size_t waiting_items_ = 0;  // listed, not yet taken by the walk
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Adds one listed item; a key already there is a collision and the later item replaces it.
// Items mostly arrive in key order, so most go in at the end without a search.
LocalTree::iterator add_to_tree(LocalTree& tree, const Listed& item, std::vector<std::string>& collided) {
  auto [at, inserted] = tree.insert_or_assign_row(item.key, item.entry);
  if (!inserted) collided.push_back(tree.table().text(item.key));
  return at;
}

// The items of the folder whose key and on-disk path are the rows `key` and `disk`
// (kTop for the root), the first on top.
void push_listing(std::vector<Listed>& stack, PathTable& table, const FolderListing& listing,
                  PathTable::Row key, PathTable::Row disk) {
  for (auto it = listing.items.rbegin(); it != listing.items.rend(); ++it) {
    const bool is_dir = it->entry.stat.kind == FsKind::Folder;
    const PathTable::Row disk_row = table.child(disk, it->entry.name);
    const PathTable::Row key_row = it->nfc_name.empty() && key == disk ? disk_row : table.child(key, it->key_name());
    const FsStat& stat = it->entry.stat;
    stack.push_back(Listed{key_row,
                           LocalTree::entry_at(disk_row, is_dir ? 0 : stat.size, is_dir, stat.mtime,
                                               identity_of(stat)),
                           it->folder});
  }
}

// Folders are walked depth first, each folder's items in key order, so the tree grows at its
// end; an item is added when it is taken from the stack and a folder listed right after.
// The tree's paths are rows of the base's table, so a path the base holds is held once.
Result<LocalScan, std::string> walk(FolderLister& lister, const BaseEntries& base) {
  LocalScan scan{LocalTree(base.path_table()), {}};
  PathTable& table = scan.tree.table();
  std::vector<std::string> collided;
  std::vector<Listed> stack;
  FolderListing root = lister.take(0, {});
  if (root.error) return fail(std::move(*root.error));
  push_listing(stack, table, root, PathTable::kTop, PathTable::kTop);
  while (!stack.empty()) {
    const Listed item = std::move(stack.back());
    stack.pop_back();
    const auto at = add_to_tree(scan.tree, item, collided);
    if (scan.tree.size() > kMaxLocalEntries) return fail("too-many");
    if (!item.entry.dir) continue;
    FolderListing listing = lister.take(item.folder, table.text(item.entry.disk));
    if (listing.error) return fail(std::move(*listing.error));
    push_listing(stack, table, listing, scan.tree.key_row(at), at->second.disk);
  }
  std::sort(collided.begin(), collided.end());
  collided.erase(std::unique(collided.begin(), collided.end()), collided.end());
  scan.collisions = std::move(collided);
  return scan;
}

unsigned listing_threads() { return std::min(4u, std::thread::hardware_concurrency()); }

}  // namespace

Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list, const BaseEntries& base) {
  const unsigned threads = fs.lists_concurrently() ? listing_threads() : 0;
  if (threads < 2) {
    ListingInPlace lister(fs, list);
    return walk(lister, base);
  }
  ListingAhead lister(fs, list, threads);
  return walk(lister, base);
}

Result<LocalScan, std::string> scan_local_tree(LocalFs& fs, const IgnoreList& list) {
  return scan_local_tree(fs, list, BaseEntries());
}

}  // namespace varnisk::sync
