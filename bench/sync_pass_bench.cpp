// The sync engine's targets, on a generated pair in a temporary folder:
// - a pass over 100,000 unchanged files at depth 6-10 (load, refresh, scan, compare, save)
//   in at most 1 s, with the phases as counters (milliseconds), and at most 1.6 times a plain
//   lstat walk of the same tree (`times_the_walk`, the walk taken right after the passes);
// - the local scan within 2x of a plain lstat walk of the same tree (also with one folder
//   listed at a time);
// - adoption of an identical tree (no base yet) hashing at 1 GB/s or more with a warm cache;
// - at most 250 bytes of engine memory per file (peak heap growth during the pass);
// - a pass that repeats 300 folder renames of the drive over 100,000 files spends at most 2 ms
//   a move beyond its renames and requests, and writes the state file whole at most once;
// - the state file of the 100,000 files loaded in at most 120 ms and its unchanged save in at
//   most 80 ms, each step of the load on its own, and simdjson's reader beside the store's where
//   it is installed;
// - a state file at the size limit read with a peak of at most its size and 64 MiB, sealed and not.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>

#ifdef VARNISK_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "core/clock.h"
#include "core/blake2b.h"
#include "core/memory_policy.h"
#include "core/sha256.h"
#include "support/peak_memory.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/ignore_list.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/pair_pass.h"
#include "sync/engine/path_ops.h"
#include "sync/store/pair_state_file.h"
#include "sync/engine/rooted_fs.h"
#include "sync/engine/sync_pass.h"
#include "sync/engine/sync_paths.h"

// Heap accounting for the memory target: every operator new of the process is counted.
// (GCC takes the replaced operators' malloc and free for a mismatched pair.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};
void count_alloc(void* p) {
  const long long now = g_heap.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void count_free(void* p) { g_heap.fetch_sub(static_cast<long long>(malloc_usable_size(p))); }
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  count_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  count_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using namespace varnisk;
namespace fs = std::filesystem;

// The program's own heap policy (`src/main.cpp`), so later benchmarks of one run measure what a
// long-running program's later passes cost.
const bool kProgramsHeap = (core::give_back_large_blocks(), true);

std::string sha_of(std::string_view bytes) {
  sync::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// An id of the drive's length (36 characters, like a UUID).
std::string node_id(std::uint64_t n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(n >> 32),
                static_cast<unsigned long long>(n));
  return buffer;
}

// Answers the change feed with an empty page (nothing changed on the drive) and the
// snapshot with the given nodes.
class QuietDrive final : public sync::DriveTransport {
 public:
  std::string snapshot;
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    net::HttpResponse response;
    response.status = 200;
    if (request.url.starts_with("/api/v1/drive/sync/changes")) response.body = R"({"items":[],"cursor":"c1","more":false})";
    else response.body = snapshot;
    return response;
  }
};

// A generated pair: files on disk, the matching state (base and tree) and its file.
struct Pair {
  fs::path dir, root, state_file;
  sync::PairState state;
  std::string root_id = node_id(1);
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  bool keep = false;
  ~Pair() {
    std::error_code ignored;
    if (!keep) fs::remove_all(dir, ignored);
  }
};

void write_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  ::close(fd);
}

// `count` files at depth 6 to 10 (about 20 to a folder), each `size` bytes; `with_base`
// records them in the base as synchronised.
// With VARNISK_SYNC_BENCH_DIR set, the generated pairs stay in that folder and later runs
// reuse them (generating 100,000 files takes a while).
std::unique_ptr<Pair> make_pair(std::size_t count, std::size_t size, bool with_base, const char* name) {
  auto pair = std::make_unique<Pair>();
  const char* keep = std::getenv("VARNISK_SYNC_BENCH_DIR");
  pair->keep = keep != nullptr;
  pair->dir = keep ? fs::path(keep) / name
                   : fs::temp_directory_path() / ("varnisk-sync-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
  pair->root = pair->dir / "pair";
  pair->state_file = pair->dir / "sync" / "p.json";
  if (keep && fs::exists(pair->dir / "complete")) {
    pair->state = sync::load_pair_state(pair->dir / "generated.json");
    pair->files = count;
    pair->bytes = count * size;
    return pair;
  }
  fs::create_directories(pair->root);
  sync::PairState& state = pair->state;
  state.cursor = "c1";
  state.tree[pair->root_id] = sync::RNode{pair->root_id, node_id(0), "folder", "Sync", "", std::nullopt, "manager", 0};
  std::map<std::string, std::string> folder_ids{{"", pair->root_id}};
  std::uint64_t next = 2;
  auto folder = [&](const std::string& path) {
    std::string parent_path, walked;
    for (std::size_t start = 0;;) {
      const auto slash = path.find('/', start);
      walked = path.substr(0, slash);
      if (!folder_ids.contains(walked)) {
        const std::string id = node_id(next++);
        const std::string name = walked.substr(walked.rfind('/') == std::string::npos ? 0 : walked.rfind('/') + 1);
        fs::create_directory(pair->root / walked);
        state.tree[id] = sync::RNode{id, folder_ids[parent_path], "folder", name, "", std::nullopt, "", 0};
        folder_ids[walked] = id;
        if (with_base) state.entries[walked] = sync::Base{id, true, "", 0, 0};
      }
      parent_path = walked;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return folder_ids[path];
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t leaf = i / 20;
    const std::size_t depth = 6 + leaf % 5;  // of the file
    std::string path;
    for (std::size_t k = 0; k + 1 < depth; ++k) {
      if (!path.empty()) path += '/';
      path += "dir" + std::to_string(k) + "-" + std::to_string((leaf >> (2 * k)) % 4 + 4 * (k == 0 ? leaf % 5 : 0));
    }
    const std::string parent = folder(path);
    std::string content(size, 'x');
    const std::string stamp = std::to_string(i);
    content.replace(0, std::min(stamp.size(), content.size()), stamp.substr(0, content.size()));
    const std::string name = "file-" + std::to_string(i) + ".txt";
    const std::string file = path + "/" + name;
    write_file(pair->root / file, content);
    struct stat st {};
    ::stat((pair->root / file).c_str(), &st);
    const std::string id = node_id(next++);
    const std::string sha = sha_of(content);
    state.tree[id] = sync::RNode{id, parent, "file", name, sha, std::nullopt, "", static_cast<std::int64_t>(size)};
    if (with_base) {
      const auto mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      state.entries[file] = sync::Base{id, false, sha, size, mtime};
    }
    pair->bytes += size;
  }
  pair->files = count;
  if (with_base) {
    // As a pass records them: each item with the identity the pair's file system reports.
    sync::RootedFs rooted(pair->root);
    for (auto [path, base] : state.entries)
      if (auto seen = rooted.stat(path.str())) base.set_identity(sync::identity_of(*seen));
  }
  if (!sync::save_pair_state(pair->state_file, state)) std::abort();
  if (pair->keep) {
    if (!sync::save_pair_state(pair->dir / "generated.json", state)) std::abort();
    write_file(pair->dir / "complete", "");
  }
  return pair;
}

Pair& unchanged_pair() {
  static auto pair = make_pair(100000, 64, true, "unchanged");
  return *pair;
}

sync::PairInputs inputs_for(const Pair& pair) {
  sync::PairInputs in;
  in.root_id = pair.root_id;
  in.ignore = sync::compile_ignore_list({}, {});
  in.device_name = "bench";
  in.conflict_suffix = "conflicted copy";
  return in;
}

// The yardstick of the scan: every entry listed and lstat'ed, nothing kept. Like the scan, it
// leaves out the pair's own state folder at the top (its mark, the trash): the pair's items are
// what both count.
std::size_t lstat_walk(int dirfd, bool top) {
  std::size_t seen = 0;
  DIR* dir = ::fdopendir(dirfd);
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
    if (top && d->d_name == sync::kStateFolderName) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++seen;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) seen += lstat_walk(child, false);
    }
  }
  ::closedir(dir);
  return seen;
}

void BM_NoChangePass100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  const sync::PairInputs in = inputs_for(pair);
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  sync::RateLimiter up(clock), down(clock);
  sync::SteadyPacer pacer;
  QuietDrive drive;
  std::map<std::string, double> phases;
  long long peak_growth = 0;
  long long state_bytes = 0;  // the loaded pair state alone
  double pass_ms = 0, walk_ms = 0;
  for (auto _ : st) {
    sync::RootedFs rooted(pair.root);
    auto last = std::chrono::steady_clock::now();
    const long long before = g_heap.load();
    sync::PassServices services{drive, rooted, clock, up, down, pacer, {},
                                [&](std::string_view phase) {
                                  const auto now = std::chrono::steady_clock::now();
                                  phases[std::string(phase)] += std::chrono::duration<double, std::milli>(now - last).count();
                                  if (phase == "load") state_bytes = g_heap.load() - before;
                                  last = now;
                                }};
    g_peak.store(before);
    const auto start = std::chrono::steady_clock::now();
    auto result = sync::run_pair_pass(pair.state_file, services, in);
    pass_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    peak_growth = std::max(peak_growth, g_peak.load() - before);
    if (!result.outcome.ok() || result.outcome->uploaded + result.outcome->downloaded + result.outcome->pending != 0 ||
        !result.outcome->errors.empty() || result.base_size != pair.state.entries.size())
      st.SkipWithError("the pass changed something");
  }
  // The plain walk of the same tree as often, right after the passes (between them it would leave
  // each pass colder caches than the passes leave each other).
  for (std::int64_t i = 0; i < st.iterations(); ++i) {
    const auto walk_start = std::chrono::steady_clock::now();
    if (lstat_walk(::open(pair.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true) != pair.state.entries.size())
      st.SkipWithError("walk");
    walk_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - walk_start).count();
  }
  st.counters["times_the_walk"] = walk_ms > 0 ? pass_ms / walk_ms : 0;
  st.counters["walk_ms"] = walk_ms / static_cast<double>(st.iterations());
  for (const auto& [phase, ms] : phases) st.counters[phase + "_ms"] = ms / static_cast<double>(st.iterations());
  st.counters["files"] = static_cast<double>(pair.files);
  st.counters["peak_bytes_per_file"] = static_cast<double>(peak_growth) / static_cast<double>(pair.files);
  st.counters["state_bytes_per_file"] = static_cast<double>(state_bytes) / static_cast<double>(pair.files);
}
BENCHMARK(BM_NoChangePass100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Times one operation of an interface: the renames of a file system, the requests of a drive.
struct Stopwatch {
  std::chrono::nanoseconds spent{0};
  template <typename F>
  auto time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    spent += std::chrono::steady_clock::now() - start;
    return result;
  }
};

// The pair's file system as it is; a measurement overrides what it looks at.
class ForwardingFs : public sync::LocalFs {
 public:
  explicit ForwardingFs(sync::LocalFs& real) : real_(real) {}
  bool root_is_folder() override { return real_.root_is_folder(); }
  bool lists_concurrently() const override { return real_.lists_concurrently(); }
  sync::FsResult<sync::FsStat> stat(std::string_view path) override { return real_.stat(path); }
  sync::FsResult<std::vector<sync::FsEntry>> list(std::string_view path) override { return real_.list(path); }
  sync::FsResult<void> make_folders(std::string_view path) override { return real_.make_folders(path); }
  sync::FsResult<void> rename(std::string_view from, std::string_view to, bool replace) override {
    return real_.rename(from, to, replace);
  }
  sync::FsResult<core::UniqueFd> open_read(std::string_view path) override { return real_.open_read(path); }
  sync::FsResult<core::UniqueFd> open_write(std::string_view path) override { return real_.open_write(path); }
  sync::FsResult<void> sync_file(int fd) override { return real_.sync_file(fd); }
  sync::FsResult<void> remove_tree(std::string_view path) override { return real_.remove_tree(path); }

 private:
  sync::LocalFs& real_;
};

// The pair's file system with its renames timed.
class TimedRenames final : public ForwardingFs {
 public:
  using ForwardingFs::ForwardingFs;
  Stopwatch renames;
  sync::FsResult<void> rename(std::string_view from, std::string_view to, bool replace) override {
    return renames.time([&] { return ForwardingFs::rename(from, to, replace); });
  }
};

// Answers the change feed with `changes` (and nothing else), timing each request.
class FeedDrive final : public sync::DriveTransport {
 public:
  std::string changes = R"({"items":[],"cursor":"c1","more":false})";
  Stopwatch requests;
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    return requests.time([&]() -> Result<net::HttpResponse> {
      net::HttpResponse response;
      response.status = 200;
      if (request.url.starts_with("/api/v1/drive/sync/changes")) response.body = changes;
      return response;
    });
  }
};

// A drive reorganisation: 300 folders of 20 files each renamed on the drive, over 100,000 files;
// the pass repeats each rename locally. Against the same pass with nothing to do, what a move
// costs beyond its rename and the pass's requests (the base, the views, keeping the move on
// disk), and how often the state file is written whole. The folders go back and forth between
// their names and "{name} m", one way in each moving pass.
void BM_FolderMoves300Over100k(benchmark::State& st) {
  static auto pair = make_pair(100000, 64, true, "moves");
  constexpr std::size_t kMoves = 300;
  const sync::PairInputs in = inputs_for(*pair);
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  sync::RateLimiter up(clock), down(clock);
  sync::SteadyPacer pacer;
  // 300 of the folders that hold files, spread over the tree, as the pair's file has them now (a
  // kept pair may be at either name).
  std::vector<sync::RNode> folders;
  {
    const sync::PairState now = sync::load_pair_state(pair->state_file);
    std::set<std::string> leaves;
    for (const auto& [path, base] : pair->state.entries)
      if (!base.dir) leaves.insert(std::string(sync::path_parent(path.str())));
    const std::size_t step = leaves.size() / kMoves;
    std::size_t i = 0;
    for (const auto& leaf : leaves)
      if (i++ % step == 0 && folders.size() < kMoves) folders.push_back(now.tree.at(pair->state.entries.at(leaf).id));
  }
  // The change feed's page that renames every folder the other way.
  auto renames = [&] {
    std::string page = R"({"items":[)";
    for (sync::RNode& folder : folders) {
      const std::string name = folder.name.str();
      folder.name = name.ends_with(" m") ? name.substr(0, name.size() - 2) : name + " m";
      if (page.back() != '[') page.push_back(',');
      page.append(R"({"node_id":")" + folder.id.str() + R"(","node":)");
      sync::JsonWriter json(page);
      sync::append_rnode(json, folder);
      page.push_back('}');
    }
    return page + R"(],"cursor":"c1","more":false})";
  };
  double moving_ms = 0, quiet_ms = 0, renames_ms = 0, requests_ms = 0;
  std::map<std::string, int> writes;
  std::map<std::string, double> phases;  // of the moving pass less the quiet pass's
  for (auto _ : st) {
    for (const bool moving : {true, false}) {
      FeedDrive drive;
      if (moving) drive.changes = renames();
      sync::RootedFs rooted(pair->root);
      TimedRenames fs(rooted);
      auto last = std::chrono::steady_clock::now();
      sync::PassServices services{drive, fs, clock, up, down, pacer, {}, [&](std::string_view phase) {
                                    const auto now = std::chrono::steady_clock::now();
                                    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
                                    phases[std::string(phase)] += moving ? ms : -ms;
                                    last = now;
                                  }};
      services.state_write_check = [&](std::string_view write) {
        if (moving) ++writes[std::string(write)];
        return Status{};
      };
      const auto start = std::chrono::steady_clock::now();
      auto result = sync::run_pair_pass(pair->state_file, services, in);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double requests = std::chrono::duration<double, std::milli>(drive.requests.spent).count();
      if (!result.outcome.ok() || result.outcome->moved != (moving ? kMoves : 0) ||
          result.outcome->uploaded + result.outcome->downloaded + result.outcome->pending != 0)
        st.SkipWithError("the pass did not move the folders alone");
      if (moving) {
        moving_ms += ms;
        renames_ms += std::chrono::duration<double, std::milli>(fs.renames.spent).count();
        requests_ms += requests;
      } else {
        quiet_ms += ms;
        requests_ms -= requests;
      }
    }
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["moving_pass_ms"] = moving_ms / n;
  st.counters["quiet_pass_ms"] = quiet_ms / n;
  st.counters["renames_ms"] = renames_ms / n;
  st.counters["ms_per_move"] = (moving_ms - quiet_ms - renames_ms - requests_ms) / n / kMoves;
  for (const auto& [phase, ms] : phases) st.counters["extra_" + phase + "_ms"] = ms / n;
  st.counters["whole_writes"] = writes["state"] / n;
  st.counters["journal_lines"] = writes["journal"] / n;
}
BENCHMARK(BM_FolderMoves300Over100k)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_LocalScan100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  const sync::IgnoreList list = sync::compile_ignore_list({}, {});
  for (auto _ : st) {
    sync::RootedFs rooted(pair.root);
    auto scanned = sync::scan_local_tree(rooted, list);
    if (!scanned || scanned->tree.size() != pair.state.entries.size()) st.SkipWithError("scan");
    benchmark::DoNotOptimize(scanned);
  }
}
BENCHMARK(BM_LocalScan100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same scan with one folder listed at a time, as for a file system that cannot list
// side by side.
class OneListingAtATime final : public ForwardingFs {
 public:
  using ForwardingFs::ForwardingFs;
  bool lists_concurrently() const override { return false; }
};

void BM_LocalScanSerial100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  const sync::IgnoreList list = sync::compile_ignore_list({}, {});
  for (auto _ : st) {
    sync::RootedFs rooted(pair.root);
    OneListingAtATime serial(rooted);
    auto scanned = sync::scan_local_tree(serial, list);
    if (!scanned || scanned->tree.size() != pair.state.entries.size()) st.SkipWithError("scan");
    benchmark::DoNotOptimize(scanned);
  }
}
BENCHMARK(BM_LocalScanSerial100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainLstatWalk100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  for (auto _ : st) {
    const std::size_t seen = lstat_walk(::open(pair.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true);
    if (seen != pair.state.entries.size()) st.SkipWithError("walk");
  }
}
BENCHMARK(BM_PlainLstatWalk100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The state file of the 100,000 files (63 MB) read in the loader's pieces, each step of the load
// on its own beside the whole: the reads alone, the reads with the digest, the reader's tokens
// with nothing kept, and the load into records. Counters in milliseconds a load.
class FilePieces final : public sync::JsonSource {
 public:
  explicit FilePieces(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FilePieces() override { ::close(fd_); }
  core::Blake2b512* digest = nullptr;  // the seal's
  bool read_more(std::string& buffer) override {
    const std::size_t old = buffer.size();
    buffer.resize(old + (1 << 20));
    const ssize_t n = ::read(fd_, buffer.data() + old, 1 << 20);
    buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (digest && n > 0) digest->update(std::string_view(buffer).substr(old));
    return n >= 0;
  }

 private:
  int fd_;
};

void BM_StateFileLoad100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  const sync::PairStateOwner owner{"", pair.root_id};
  double read_ms = 0, digest_ms = 0, tokens_ms = 0, load_ms = 0;
  long long peak = 0;
  auto ms_since = [](auto start) { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
  for (auto _ : st) {
    auto start = std::chrono::steady_clock::now();
    {
      FilePieces pieces(pair.state_file);
      std::string buffer;
      while (pieces.read_more(buffer) && !buffer.empty()) buffer.clear();
    }
    read_ms += ms_since(start);
    start = std::chrono::steady_clock::now();
    {
      core::Blake2b512 sha;
      FilePieces pieces(pair.state_file);
      pieces.digest = &sha;
      std::string buffer;
      while (pieces.read_more(buffer) && !buffer.empty()) buffer.clear();
      benchmark::DoNotOptimize(sha.finish_hex());
    }
    digest_ms += ms_since(start);
    start = std::chrono::steady_clock::now();
    {
      FilePieces pieces(pair.state_file);
      sync::JsonPull in(pieces, sync::kStateShape);
      if (!in.skip_value() || !in.finish()) st.SkipWithError("tokens");
    }
    tokens_ms += ms_since(start);
    const long long before = g_heap.load();
    g_peak.store(before);
    start = std::chrono::steady_clock::now();
    {
      auto loaded = sync::load_pair_state(pair.state_file, owner);
      if (!loaded.refused.empty() || loaded.state.entries.size() != pair.state.entries.size()) st.SkipWithError("load");
    }
    load_ms += ms_since(start);
    peak = std::max(peak, g_peak.load() - before);
  }
  st.counters["peak_mb"] = static_cast<double>(peak) / 1e6;
  const auto n = static_cast<double>(st.iterations());
  st.counters["read_ms"] = read_ms / n;
  st.counters["read_digest_ms"] = digest_ms / n;
  st.counters["read_tokens_ms"] = tokens_ms / n;
  st.counters["load_ms"] = load_ms / n;
  st.counters["file_mb"] = static_cast<double>(fs::file_size(pair.state_file)) / 1e6;
}
BENCHMARK(BM_StateFileLoad100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The save after a pass that changed nothing: the record's digest against the file's seal.
void BM_StateFileSaveUnchanged100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  const sync::PairStateOwner owner{"", pair.root_id};
  auto loaded = sync::load_pair_state(pair.state_file, owner);
  // A file written by another build may carry another record digest: one save settles it.
  if (!sync::save_pair_state(pair.state_file, loaded.state, {}, loaded.digest, loaded.record))
    return st.SkipWithError("save");
  loaded = sync::load_pair_state(pair.state_file, owner);
  double encode_ms = 0;
  for (auto _ : st) {
    auto saved = sync::save_pair_state(pair.state_file, loaded.state, {}, loaded.digest, loaded.record);
    if (!saved || *saved != loaded.digest) {
      st.SkipWithError("save");
      break;
    }
    st.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    sync::encode_pair_state(loaded.state, [&](std::string_view piece) {
      bytes += piece.size();
      return true;
    });
    encode_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    st.ResumeTiming();
  }
  st.counters["encode_only_ms"] = encode_ms / static_cast<double>(st.iterations());
}
BENCHMARK(BM_StateFileSaveUnchanged100k)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef VARNISK_BENCH_SIMDJSON
// simdjson 3.0's on-demand reader on the same file beside the store's reader: the file read
// whole into its padded buffer, every value of it visited (`tokens_ms`), and the base and the
// drive's tree decoded into the same records (`decode_ms`, the rest of the record skipped: a
// lower bound of a whole load). `peak_mb`: the heap at its highest while it decodes.
template <typename Value>
std::string_view sj_text(Value&& value) {
  std::string_view text;
  if (value.get_string().get(text)) throw std::runtime_error("text");
  return text;
}

void sj_visit(simdjson::ondemand::value value, std::size_t& seen) {
  ++seen;
  switch (value.type()) {
    case simdjson::ondemand::json_type::object:
      for (auto field : value.get_object()) sj_visit(field.value(), seen);
      break;
    case simdjson::ondemand::json_type::array:
      for (auto element : value.get_array()) sj_visit(element.value(), seen);
      break;
    default: break;
  }
}

void BM_StateFileSimdjson100k(benchmark::State& st) {
  Pair& pair = unchanged_pair();
  double tokens_ms = 0, decode_ms = 0;
  long long peak = 0;
  auto ms_since = [](auto start) { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
  for (auto _ : st) {
    auto start = std::chrono::steady_clock::now();
    {
      simdjson::ondemand::parser parser;
      auto text = simdjson::padded_string::load(pair.state_file.string());
      auto doc = parser.iterate(text.value());
      std::size_t seen = 0;
      sj_visit(doc.get_value().value(), seen);
      benchmark::DoNotOptimize(seen);
    }
    tokens_ms += ms_since(start);
    const long long before = g_heap.load();
    g_peak.store(before);
    start = std::chrono::steady_clock::now();
    {
      simdjson::ondemand::parser parser;
      auto text = simdjson::padded_string::load(pair.state_file.string());
      auto doc = parser.iterate(text.value());
      sync::PairState state;
      for (auto field : doc.get_object()) {
        const std::string_view key = field.unescaped_key().value();
        if (key == "entries") {
          for (auto entry : field.value().get_object()) {
            const std::string_view path = entry.unescaped_key().value();
            sync::Base base;
            sync::ItemIdentity identity;
            for (auto member : entry.value().get_object()) {
              const std::string_view name = member.unescaped_key().value();
              auto value = member.value();
              if (name == "id") base.id.assign(sj_text(value));
              else if (name == "dir") base.dir = value.get_bool().value();
              else if (name == "sha") base.sha.assign(sj_text(value));
              else if (name == "size") base.size = value.get_uint64().value();
              else if (name == "mtime") base.mtime = value.get_int64().value();
              else if (name == "inode") identity.inode = value.get_uint64().value();
              else if (name == "birth") identity.birth = value.get_uint64().value();
            }
            base.set_identity(identity);
            state.entries.insert_or_assign_row(state.entries.table().intern(path), std::move(base));
          }
        } else if (key == "tree") {
          for (auto entry : field.value().get_object()) {
            sync::RNode node;
            for (auto member : entry.value().get_object()) {
              const std::string_view name = member.unescaped_key().value();
              auto value = member.value();
              if (name == "id") node.id.assign(sj_text(value));
              else if (name == "parent_id") {
                if (!value.is_null()) node.parent_id.emplace(sj_text(value));
              } else if (name == "kind") node.set_kind(sj_text(value));
              else if (name == "name") node.name.assign(sj_text(value));
              else if (name == "size") node.size = value.get_int64().value();
              else if (name == "sha256") node.sha256.assign(sj_text(value));
              else if (name == "trashed_at") {
                if (!value.is_null()) node.set_trashed_at(sj_text(value));
              } else if (name == "role") node.set_role(sj_text(value));
            }
            state.tree.insert(state.tree.end(), std::move(node));
          }
        }
      }
      if (state.entries.size() != pair.state.entries.size()) st.SkipWithError("simdjson decode");
    }
    decode_ms += ms_since(start);
    peak = std::max(peak, g_peak.load() - before);
  }
  const auto n = static_cast<double>(st.iterations());
  st.counters["tokens_ms"] = tokens_ms / n;
  st.counters["decode_ms"] = decode_ms / n;
  st.counters["peak_mb"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_StateFileSimdjson100k)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

// A state file at the size limit that keeps the most memory once read: paths as long as a pair's
// longest (65 names of 255 bytes, each path its own), each with the least of a base entry, sealed
// as the program seals its files, or in the unsealed form of an earlier release; and a file of
// paths of one-byte names (`name_bytes:1`) holding as many names as a state file may, each a row
// of the path table: the most rows for the fewest bytes. The peak of
// the resident memory (`peak_growth_mb`, the kernel's own peak set back before the load) and of
// the heap (`heap_peak_mb`) above what the process held before, beside the file's size; the aim:
// at most the file's size and 64 MiB.
void BM_StateFileAtTheSizeLimit(benchmark::State& st) {
  const bool sealed = st.range(0) != 0;
  const auto name_bytes = static_cast<std::size_t>(st.range(1));
  const std::size_t levels = (sync::kMaxStatePathBytes - 256) / (name_bytes + 1);  // below the 255-byte head
  const fs::path path = fs::temp_directory_path() / ("varnisk-state-limit-" + std::to_string(::getpid()) + ".json");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    core::Blake2b512 digest;
    std::string piece;
    std::uint64_t size = 0;
    auto put = [&](std::string_view bytes, bool flush) {
      piece.append(bytes);
      if (!flush && piece.size() < (4 << 20)) return;
      digest.update(piece);
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::abort();
      size += piece.size();
      piece.clear();
    };
    const std::string ending = sealed ? R"(},"tree":{},"cursor":"","pair_id":"p","root_id":"r")" : R"(},"tree":{},"cursor":"")";
    const std::size_t seal = sealed ? 11 + 128 + 2 : 1;
    const std::string name(name_bytes, 'n');
    std::string tail;
    for (std::size_t level = 0; level < levels; ++level) tail += "/" + name;
    const std::string value = R"(":{"id":"1","dir":true})";
    put("{\"entries\":{", false);
    for (std::uint64_t i = 0;; ++i) {
      std::string head = std::to_string(i);
      head += std::string(255 - head.size(), 'h');
      const std::size_t entry = (i ? 1 : 0) + 1 + head.size() + tail.size() + value.size();
      if (size + piece.size() + entry + ending.size() + seal > sync::kMaxPairStateBytes ||
          (i + 1) * (levels + 1) > sync::kMaxStatePathNames)
        break;
      put(i ? ",\"" : "\"", false);
      put(head, false);
      put(tail, false);
      put(value, false);
    }
    put(ending, true);
    std::string last = sealed ? R"(,"digest":")" + digest.finish_hex() + "\"}" : "}";
    if (::write(fd, last.data(), last.size()) != static_cast<ssize_t>(last.size())) std::abort();
    ::close(fd);
  }
  const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  double growth_mb = 0, heap_mb = 0;
  for (auto _ : st) {
    const long long before = g_heap.load();
    g_peak.store(before);
    const varnisk::testing::ResidentGrowth memory;
    auto loaded = sync::load_pair_state(path, sync::PairStateOwner{"p", "r"});
    if (!loaded.refused.empty() || loaded.state.entries.empty()) st.SkipWithError(loaded.refused.c_str());
    growth_mb = static_cast<double>(memory.bytes()) / 1e6;
    heap_mb = static_cast<double>(g_peak.load() - before) / 1e6;
    st.counters["entries"] = static_cast<double>(loaded.state.entries.size());
  }
  fs::remove(path);
  st.counters["file_mb"] = file_mb;
  st.counters["peak_growth_mb"] = growth_mb;
  st.counters["heap_peak_mb"] = heap_mb;
  st.counters["over_the_file_mib"] = (growth_mb - file_mb) * 1e6 / (1 << 20);
}
BENCHMARK(BM_StateFileAtTheSizeLimit)
    ->Args({1, 255})
    ->Args({0, 255})
    ->Args({1, 1})
    ->ArgNames({"sealed", "name_bytes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A state file of the most and the smallest records the members' limit lets through: base entries
// and drive nodes in their array form (`"e0000001":["1",true]`, `"t0000001":["t0000001",null,"",""]`),
// each keeping far more memory than its bytes. Growth of the resident peak over the file's size, as
// above.
void BM_StateFileOfSmallRecords(benchmark::State& st) {
  const fs::path path = fs::temp_directory_path() / ("varnisk-state-small-" + std::to_string(::getpid()) + ".json");
  {
    std::string text = R"({"entries":{)";
    char key[16];
    for (std::uint64_t i = 0; i < sync::kStateShape.max_members; ++i) {
      std::snprintf(key, sizeof key, "e%07llu", static_cast<unsigned long long>(i));
      text += (i ? ",\"" : "\"") + std::string(key) + R"(":["1",true])";
    }
    text += R"(},"tree":{)";
    for (std::uint64_t i = 0; i < sync::kStateShape.max_members; ++i) {
      std::snprintf(key, sizeof key, "t%07llu", static_cast<unsigned long long>(i));
      text += (i ? ",\"" : "\"") + std::string(key) + R"(":[")" + key + R"(",null,"",""])";
    }
    text += R"(},"cursor":""})";
    std::ofstream(path, std::ios::binary) << text;
  }
  const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  double growth_mb = 0;
  for (auto _ : st) {
    const varnisk::testing::ResidentGrowth memory;
    auto loaded = sync::load_pair_state(path, sync::PairStateOwner{});
    // Unsealed, as an earlier release wrote it: the tree is read, then left to the drive's listing.
    if (!loaded.refused.empty() || loaded.state.entries.empty()) st.SkipWithError("load");
    growth_mb = static_cast<double>(memory.bytes()) / 1e6;
  }
  fs::remove(path);
  st.counters["file_mb"] = file_mb;
  st.counters["peak_growth_mb"] = growth_mb;
  st.counters["over_the_file_mib"] = (growth_mb - file_mb) * 1e6 / (1 << 20);
}
BENCHMARK(BM_StateFileOfSmallRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both sides hold the same 256 MiB and the base is empty: every file is hashed and adopted.
void BM_AdoptIdenticalTree(benchmark::State& st) {
  static auto pair = make_pair(256, 1 << 20, false, "adopt");
  const sync::PairInputs in = inputs_for(*pair);
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  sync::RateLimiter up(clock), down(clock);
  sync::SteadyPacer pacer;
  QuietDrive drive;
  {
    sync::RootedFs warm(pair->root);  // the cache is warm: every file read once
    sync::HashCache cache;
    for (const auto& [id, node] : pair->state.tree) benchmark::DoNotOptimize(node);
    auto scanned = sync::scan_local_tree(warm, in.ignore);
    for (const auto& [key, entry] : scanned->tree)
      if (!entry.dir) (void)sync::local_file_sha256(warm, scanned->tree.disk_path(entry), cache);
  }
  for (auto _ : st) {
    sync::PairState state = pair->state;
    sync::RootedFs rooted(pair->root);
    auto outcome = sync::run_sync_pass(sync::PassServices{drive, rooted, clock, up, down, pacer, {}, {}}, in, state);
    if (!outcome || state.entries.size() != pair->state.tree.size() - 1) st.SkipWithError("adoption");
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(pair->bytes));
}
BENCHMARK(BM_AdoptIdenticalTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
