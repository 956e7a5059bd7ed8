// The local view (scan) and the file system beneath a pair's root: nothing is reached
// through a link, nothing leaves the root, nothing the scan sees is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "support/temp_folder.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/rooted_fs.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

// A local entry as the scan saw it, its on-disk path spelt out.
struct Seen {
  // The spelling on disk, which can differ from the map's key: a decomposed name keeps its own
  // bytes here while its key is composed.
  std::string path;
  std::uint64_t size = 0;
  bool dir = false;
  std::uint64_t mtime = 0;
  // Compares every field, so two scans count as equal only if disk spelling, size, kind and time
  // all agree.
  bool operator==(const Seen&) const = default;
};

// Copies keys and paths into strings of their own, so the result outlives the tree; Rooted::scan()
// relies on this, as its tree is gone when it returns. The map also fixes the byte order in which
// keys() lists them.
std::map<std::string, Seen> seen_in(const LocalTree& tree) {
  std::map<std::string, Seen> out;
  for (const auto& [key, entry] : tree) out[key.str()] = Seen{tree.disk_path(entry), entry.size, entry.dir != 0, entry.mtime};
  return out;
}

// The pair's root and "outside" are siblings in one temporary folder, so a link or a ".." that
// escaped the root would reach secret.txt. Plain `testing` in here is varnisk::testing; the test
// library's own namespace needs the leading colons.
class Rooted : public ::testing::Test {
 protected:
  Rooted() {
    fs::create_directories(root());
    fs::create_directories(dir / "outside");
    testing::TempFolder::write(dir / "outside" / "secret.txt", "secret");
  }
  fs::path root() const { return dir.path() / "pair"; }
  void write(const std::string& path, const std::string& content) { testing::TempFolder::write(root() / path, content); }
  // A failed scan is recorded without ending the test and gives an empty map, so a later at() on
  // the result throws. `collisions` is replaced only on success and otherwise keeps what the scan
  // before it left.
  std::map<std::string, Seen> scan(const IgnoreList& list = compile_ignore_list({}, {})) {
    RootedFs rooted(root());
    auto scanned = scan_local_tree(rooted, list);
    EXPECT_TRUE(scanned.ok()) << (scanned.ok() ? "" : scanned.error());
    if (!scanned) return {};
    collisions = scanned->collisions;
    return seen_in(scanned->tree);
  }
  std::vector<std::string> keys(const std::map<std::string, Seen>& tree) {
    std::vector<std::string> out;
    for (const auto& [k, e] : tree) out.push_back(k);
    return out;
  }
  testing::TempFolder dir;
  std::vector<std::string> collisions;
};

TEST_F(Rooted, TheScanSkipsIgnoredNamesLinksSpecialFilesAndTheStateFolder) {
  write("Thumbs.db", "x");
  write("~$report.docx", "x");
  write("a.TMP", "x");
  write("Build/out.o", "x");
  // The pattern "build/" applies to folders and ignores case: "Build" is dropped with its content,
  // and the file "build" is kept.
  write("build", "a file named build stays");
  write(".varnisk-sync/trash/1/x", "x");
  write("sub/.varnisk-sync", "a file in a subfolder is scanned");
  write("keep.txt", "k");
  fs::create_directory_symlink(dir / "outside", root() / "link-out");
  // This link's target is a kept file inside the root, yet "link-file" is missing from the
  // expected keys: links are skipped wherever they point.
  fs::create_symlink("keep.txt", root() / "link-file");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  const auto tree = scan(compile_ignore_list({}, std::vector<std::string>{"build/"}));
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"build", "keep.txt", "sub", "sub/.varnisk-sync"}));
  EXPECT_EQ(tree.at("keep.txt").size, 1u);
  EXPECT_TRUE(tree.at("sub").dir);
  EXPECT_EQ(tree.at("sub").size, 0u);
}

// Two ways to be skipped: the exact name at the top even when it is a file, and another casing of
// it through the default patterns, since the list passed here has none of the user's.
TEST_F(Rooted, AStateFolderFileAtTheTopIsSkippedToo) {
  write(".varnisk-sync", "a file");
  write(".Varnisk-Sync/x", "default pattern");
  EXPECT_TRUE(scan().empty());
}

TEST_F(Rooted, KeysAreNfcAndTwoNamesForOneKeyAreReported) {
  // CC 81 is the combining acute accent, so "e" followed by it and the single character C3 A9 are
  // the same letter in two spellings. The key takes the composed form, for a folder's children as
  // well.
  write("Cafe\xCC\x81/x.txt", "decomposed folder");
  write("r\xC3\xA9sum\xC3\xA9.txt", "composed");
  write("re\xCC\x81sume\xCC\x81.txt", "decomposed");
  const auto tree = scan();
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"Caf\xC3\xA9", "Caf\xC3\xA9/x.txt", "r\xC3\xA9sum\xC3\xA9.txt"}));
  // The path must keep the decomposed bytes: on a file system that compares names byte by byte,
  // the composed spelling would not find this folder.
  EXPECT_EQ(tree.at("Caf\xC3\xA9/x.txt").path, "Cafe\xCC\x81/x.txt");
  // Two files share the key, which is reported once and has one entry in the tree.
  EXPECT_EQ(collisions, std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.txt"});
}

TEST_F(Rooted, KeysTheBaseHoldsAreItsRowsAndTheScanStaysTheSame) {
  // In byte order '-' and '.' come before '/', so "a-b" and "a.b" sort between "a" and "a/b". A
  // folder's children therefore do not follow it directly in a plain sort.
  for (const char* path : {"a/b", "a/b-c", "a-b/c", "a.b", "c", "d/e/f"}) write(path, "x");
  const auto alone = scan();
  BaseEntries base;
  // The base lacks "a.b", "d" and "d/e", so the scan meets both keys that already have a row and
  // keys that are new.
  for (const char* path : {"a", "a/b", "a/b-c", "a-b", "a-b/c", "c", "d/e/f"}) base[path] = Base{};
  RootedFs rooted(root());
  auto shared = scan_local_tree(rooted, compile_ignore_list({}, {}), base);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(seen_in(shared->tree), alone);
  // Taken once the scan is done: the count must still hold after the lookups below, so finding a
  // key adds no row.
  const std::size_t rows_before = base.table().size();
  for (const char* path : {"a", "a/b", "a/b-c", "c"}) {
    const auto at = shared->tree.find(path);
    ASSERT_NE(at, shared->tree.end()) << path;
    // Equal row numbers mean that the tree refers to the base's row for this key instead of
    // holding a second copy of the text.
    EXPECT_EQ(shared->tree.key_row(at), base.key_row(base.find(path))) << path;
    EXPECT_EQ(at->second.disk, shared->tree.key_row(at)) << path;  // the same name on disk
  }
  EXPECT_EQ(base.table().size(), rows_before);
}

TEST_F(Rooted, NamesThatAreNotUtf8AreSkipped) {
  write("ok.txt", "o");
  // The byte FF occurs nowhere in valid UTF-8. Such a name is left out, and the scan around it
  // still succeeds, which scan() checks.
  write("bad\xFF.txt", "b");
  EXPECT_EQ(keys(scan()), std::vector<std::string>{"ok.txt"});
}

TEST_F(Rooted, TimesBefore1970ReadAsZero) {
  write("old.txt", "o");
  // Sets access and modification time, in seconds before the epoch. `mtime` is unsigned, so a
  // negative value converted as it stands would turn into a huge one, far in the future.
  struct timespec times[2] = {{-11644473600, 0}, {-11644473600, 0}};  // 1601
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "old.txt").c_str(), times, 0), 0);
  EXPECT_EQ(scan().at("old.txt").mtime, 0u);
}

// An in-memory file system: the root holds `root_files` files and `folders` folders
// ("d0000"...), each folder `files` files; listing `failing` fails with EIO.
class WideFs final : public LocalFs {
 public:
  WideFs(std::size_t root_files, std::size_t folders, std::size_t files, std::string failing, bool concurrent)
      : root_files_(root_files), folders_(folders), files_(files), failing_(std::move(failing)), concurrent_(concurrent) {}
  bool root_is_folder() override { return true; }
  bool lists_concurrently() const override { return concurrent_; }
  // The same default answer for any path: these tests take names and kinds from list() alone.
  FsResult<FsStat> stat(std::string_view) override { return FsStat{}; }
  FsResult<std::vector<FsEntry>> list(std::string_view path) override {
    // An empty `failing` has to mean "none", because the empty path is also the root's.
    if (!failing_.empty() && path == failing_) return fail(fs_error(EIO));
    std::vector<FsEntry> out;
    const bool root = path.empty();
    for (std::size_t i = 0; i < (root ? root_files_ : files_); ++i) out.push_back({"f" + std::to_string(i), FsStat{}});
    // Zero padding makes byte order and number order agree for up to 10000 folders, so "d0399"
    // comes just before "d0400" in the walk. The limit cases depend on that order.
    char name[32];
    for (std::size_t i = 0; root && i < folders_; ++i) {
      std::snprintf(name, sizeof name, "d%04zu", i);
      out.push_back({name, FsStat{FsKind::Folder, 0, 0}});
    }
    return out;
  }
  FsResult<void> make_folders(std::string_view) override { return {}; }
  FsResult<void> rename(std::string_view, std::string_view, bool) override { return {}; }
  FsResult<core::UniqueFd> open_read(std::string_view) override { return fail(fs_error(ENOENT)); }
  FsResult<core::UniqueFd> open_write(std::string_view) override { return fail(fs_error(ENOENT)); }
  FsResult<void> sync_file(int) override { return {}; }
  FsResult<void> remove_tree(std::string_view) override { return {}; }

 private:
  std::size_t root_files_, folders_, files_;
  std::string failing_;
  bool concurrent_;
};

// The limit counts every entry, folders too, and whichever comes first in the walk, the
// limit or a failing folder, ends the scan, whether folders are listed one at a time or
// side by side.
TEST(LocalScan, TwoHundredThousandEntriesAreTheLimit) {
  struct Case {
    std::size_t root_files, folders, files;
    std::string failing;
    std::string error;  // empty: the scan holds 200000 entries
  };
  // Folders count as entries: 400 of them with 499 files each make 400 + 199600 = 200000, which
  // just fits, and 500 files each make 200400. In the last two rows the walk has counted 400
  // folders and 399 × 500 files on reaching d0399. Its own failure thus comes before the limit,
  // but if it can be listed, its 101st file is entry 200001 and the scan ends before d0400 is
  // tried.
  const Case cases[] = {
      {200000, 0, 0, "", ""},
      {200001, 0, 0, "", "too-many"},
      {0, 400, 499, "", ""},
      {0, 400, 500, "", "too-many"},
      {0, 401, 500, "d0399", "Input/output error"},  // 199900 entries when d0399 is listed
      {0, 401, 500, "d0400", "too-many"},  // reached among the files of d0399
  };
  const IgnoreList list = compile_ignore_list({}, {});
  for (const auto& c : cases) {
    // The same error is expected both ways, so folders listed ahead of the walk must not let a
    // later failure overtake the limit.
    for (const bool concurrent : {false, true}) {
      SCOPED_TRACE(std::to_string(c.folders) + " folders, failing " + c.failing + (concurrent ? ", concurrent" : ""));
      WideFs wide(c.root_files, c.folders, c.files, c.failing, concurrent);
      auto scanned = scan_local_tree(wide, list);
      if (c.error.empty()) {
        ASSERT_TRUE(scanned.ok()) << scanned.error();
        EXPECT_EQ(scanned->tree.size(), 200000u);
      } else {
        ASSERT_FALSE(scanned.ok());
        EXPECT_EQ(scanned.error(), c.error);
      }
    }
  }
  // The limit's text passes through the conversion unchanged, whereas an error of the file system
  // gains "io: " in front, as the missing file in the hash test shows.
  EXPECT_EQ(sync_error_text(sync_error_from_io("too-many")), "too-many");
}

// The real file system, listed one folder at a time unless `concurrent`; listing a folder
// of `failing` fails with its code.
class ListingFs final : public LocalFs {
 public:
  // Keeps only a reference, so the wrapped file system has to outlive this one.
  ListingFs(LocalFs& real, bool concurrent) : real_(real), concurrent_(concurrent) {}
  // Maps a folder's path on disk, relative to the root, to an errno value. It is filled before a
  // scan starts, as list() may read it from several threads at once. The transparent comparison
  // lets find() take a string_view without building a string.
  std::map<std::string, int, std::less<>> failing;

  bool root_is_folder() override { return real_.root_is_folder(); }
  bool lists_concurrently() const override { return concurrent_; }
  FsResult<FsStat> stat(std::string_view path) override { return real_.stat(path); }
  FsResult<std::vector<FsEntry>> list(std::string_view path) override {
    if (auto it = failing.find(path); it != failing.end()) return fail(fs_error(it->second));
    return real_.list(path);
  }
  FsResult<void> make_folders(std::string_view path) override { return real_.make_folders(path); }
  FsResult<void> rename(std::string_view from, std::string_view to, bool replace) override {
    return real_.rename(from, to, replace);
  }
  FsResult<core::UniqueFd> open_read(std::string_view path) override { return real_.open_read(path); }
  FsResult<core::UniqueFd> open_write(std::string_view path) override { return real_.open_write(path); }
  FsResult<void> sync_file(int fd) override { return real_.sync_file(fd); }
  FsResult<void> remove_tree(std::string_view path) override { return real_.remove_tree(path); }

 private:
  LocalFs& real_;
  bool concurrent_;
};

// A random tree of folders to depth 4 whose names come from a table that holds what the
// scan must get right: one key for two names (composed and decomposed, file against
// folder), ignored names, the state folder's name, links, a FIFO and a name that is not
// UTF-8.
class RandomTree {
 public:
  // Replaces whatever `root` holds.
  RandomTree(const fs::path& root, std::uint64_t seed) : rng_(seed) {
    fs::remove_all(root);
    fs::create_directories(root);
    grow(root, 0);
  }

 private:
  void grow(const fs::path& folder, int depth) {
    static const char* const kNames[] = {
        "a.txt", "B.md", "notes", "z", "caf\xC3\xA9", "cafe\xCC\x81", "\xC3\x85ngstr\xC3\xB6m",
        "A\xCC\x8Angstro\xCC\x88m", "Thumbs.db", "x.tmp", "~$lock", "build", ".varnisk-sync", "bad\xFF",
        "link", "pipe", "sub", "Sub"};
    // Between 2 and 9 draws for a folder, with repeats passed over, so it can end up with fewer
    // items than were drawn.
    std::uniform_int_distribution<int> count(2, 9), pick(0, std::size(kNames) - 1), coin(0, 1);
    for (int i = count(rng_); i > 0; --i) {
      const std::string name = kNames[pick(rng_)];
      const fs::path at = folder / name;
      // Looks at the link itself: "link" may point to an "a.txt" that does not exist, and a check
      // that followed it would report nothing there, after which creating the name again would
      // throw.
      if (fs::exists(fs::symlink_status(at))) continue;
      if (name == "link") {
        // The folder link points back at the folder that holds it, so a scan that followed it
        // would go round in circles.
        if (coin(rng_)) fs::create_directory_symlink(folder, at);
        else fs::create_symlink("a.txt", at);
      } else if (name == "pipe") {
        // A failed assertion leaves only this call of grow(), not the test; the callers go on with
        // what was made.
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      } else if (depth < 4 && coin(rng_)) {
        // The root is depth 0, so folders are made at depths 0 to 3 and a folder at depth 4 gets
        // no subfolders. The coin is not tossed there at all, which is part of the sequence a seed
        // gives.
        fs::create_directory(at);
        grow(at, depth + 1);
      } else {
        // The name serves as content, so the size tells which of two colliding names was kept: the
        // composed "café" has 5 bytes, the decomposed one 6.
        testing::TempFolder::write(at, name);
      }
    }
  }
  std::mt19937_64 rng_;
};

TEST_F(Rooted, ListingFoldersSideBySideGivesTheSerialScan) {
  const IgnoreList list = compile_ignore_list({}, std::vector<std::string>{"build/"});
  std::size_t collided = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomTree tree(root(), seed);
    RootedFs rooted(root());
    // Both scans read the same files through `rooted`; the wrapper only makes the folders be
    // listed one at a time, which gives the reference result.
    ListingFs serial(rooted, false);
    auto expected = scan_local_tree(serial, list);
    ASSERT_TRUE(expected.ok()) << expected.error();
    // Repeated because the order in which side-by-side listings finish can change from run to run,
    // and the result must not.
    for (int run = 0; run < 3; ++run) {
      auto concurrent = scan_local_tree(rooted, list);
      ASSERT_TRUE(concurrent.ok()) << concurrent.error();
      EXPECT_EQ(concurrent->tree, expected->tree);
      // Compares the order of the collisions as well as their set.
      EXPECT_EQ(concurrent->collisions, expected->collisions);
    }
    collided += expected->collisions.size();
  }
  EXPECT_GT(collided, 0u);  // the table did make collisions
}

TEST_F(Rooted, TheFirstFailingFolderInTheWalkIsTheErrorEitherWay) {
  const IgnoreList list = compile_ignore_list({}, {});
  // Different codes give different messages, so comparing error texts shows which folder's failure
  // was reported.
  const int codes[] = {EACCES, EIO, ENOMEM};
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomTree tree(root(), seed);
    RootedFs rooted(root());
    ListingFs serial(rooted, false), concurrent(rooted, true);
    // A scan without failures finds the folders the walk really enters. Taking them from the disk
    // could pick ignored ones, whose failure would never show.
    auto whole = scan_local_tree(serial, list);
    ASSERT_TRUE(whole.ok()) << whole.error();
    std::vector<std::string> folders;
    for (const auto& [key, entry] : whole->tree)
      if (entry.dir) folders.push_back(whole->tree.disk_path(entry));
    // With fewer than two folders there is no order between failures to test.
    if (folders.size() < 2) continue;
    std::mt19937_64 rng(seed);
    std::shuffle(folders.begin(), folders.end(), rng);
    // Up to three folders in shuffled order, so the codes do not follow the order of the walk. A
    // failing folder may lie beneath another; the serial scan decides what is expected.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, folders.size()); ++i) {
      serial.failing[folders[i]] = codes[i];
      concurrent.failing[folders[i]] = codes[i];
    }
    auto expected = scan_local_tree(serial, list);
    ASSERT_FALSE(expected.ok());
    for (int run = 0; run < 5; ++run) {
      auto failed = scan_local_tree(concurrent, list);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error(), expected.error());
    }
  }
}

TEST_F(Rooted, NothingIsReachedThroughALink) {
  fs::create_directory_symlink(dir / "outside", root() / "link");
  RootedFs rooted(root());
  // stat() describes a link in the last position instead of following it, while a link further up
  // the path ends in ELOOP. Opening refuses one in either position.
  EXPECT_EQ(rooted.stat("link")->kind, FsKind::Link);
  EXPECT_EQ(rooted.stat("link/secret.txt").error().code, ELOOP);
  EXPECT_EQ(rooted.open_read("link/secret.txt").error().code, ELOOP);
  EXPECT_EQ(rooted.open_read("link").error().code, ELOOP);
  EXPECT_FALSE(rooted.open_write("link/new.txt").ok());
  EXPECT_FALSE(rooted.make_folders("link/sub").ok());
  EXPECT_FALSE(rooted.list("link").ok());
  write("a.txt", "a");
  EXPECT_FALSE(rooted.rename("a.txt", "link/a.txt", false).ok());
  EXPECT_FALSE(rooted.rename("link/secret.txt", "stolen.txt", false).ok());
  EXPECT_EQ(rooted.stat("../outside/secret.txt").error().code, EINVAL);
  // There is no folder "a", so EINVAL instead of ENOENT shows that the path is refused for its
  // "..", before anything is looked up.
  EXPECT_EQ(rooted.stat("a/../../outside").error().code, EINVAL);
  // Removing is the one change allowed on a link: it takes the link away and leaves the target's
  // content alone.
  ASSERT_TRUE(rooted.remove_tree("link").ok());
  EXPECT_EQ(testing::TempFolder::read(dir / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "link")));
}

TEST_F(Rooted, RemovingAFolderRemovesLinksInsideItNotTheirTargets) {
  write("d/e/f.txt", "f");
  fs::create_directory_symlink(dir / "outside", root() / "d" / "e" / "link");
  RootedFs rooted(root());
  ASSERT_TRUE(rooted.remove_tree("d").ok());
  EXPECT_FALSE(fs::exists(root() / "d"));
  EXPECT_EQ(testing::TempFolder::read(dir / "outside" / "secret.txt"), "secret");
  // A path that is already gone counts as removed, so a removal can be repeated.
  EXPECT_TRUE(rooted.remove_tree("never-there").ok());
}

TEST_F(Rooted, RenamesWithoutReplaceKeepTheTarget) {
  write("a.txt", "a");
  write("b.txt", "b");
  RootedFs rooted(root());
  // The last argument is `replace`. Without it the taken name must come back as an error that
  // exists() recognises, and a.txt has to stay in place, since the second rename below still needs
  // it.
  auto renamed = rooted.rename("a.txt", "b.txt", false);
  ASSERT_FALSE(renamed.ok());
  EXPECT_TRUE(renamed.error().exists());
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "b");
  ASSERT_TRUE(rooted.rename("a.txt", "b.txt", true).ok());
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "a");
}

TEST_F(Rooted, AFifoInPlaceOfAFileDoesNotHoldTheReader) {
  // An ordinary blocking open of a FIFO waits for the other end, and nobody opens it here. A
  // reader without a guard against this would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  RootedFs rooted(root());
  EXPECT_FALSE(rooted.open_read("pipe").ok());
  EXPECT_FALSE(rooted.open_write("pipe").ok());
}

TEST_F(Rooted, TheRootItselfMayBeReachedThroughALinkTheUserMade) {
  write("a.txt", "a");
  // Links in the root's own path are followed; the ban on links starts beneath it.
  fs::create_directory_symlink(root(), dir / "alias");
  RootedFs rooted(dir / "alias");
  EXPECT_TRUE(rooted.root_is_folder());
  EXPECT_TRUE(rooted.stat("a.txt").ok());
  // Constructing on a missing folder does not fail; root_is_folder() is what tells.
  RootedFs missing(dir / "missing");
  EXPECT_FALSE(missing.root_is_folder());
}

TEST_F(Rooted, HashesAreReadOncePerCache) {
  write("a.txt", "abc");
  RootedFs rooted(root());
  HashCache cache;
  auto first = local_file_sha256(rooted, "a.txt", cache);
  ASSERT_TRUE(first.ok());
  // The published SHA-256 test value for "abc".
  EXPECT_EQ(*first, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write("a.txt", "changed");
  // The cache answers by path without looking at the file again, even though its size went from 3
  // to 7 bytes. A new cache is needed wherever a changed file has to be noticed.
  EXPECT_EQ(*local_file_sha256(rooted, "a.txt", cache), *first);
  HashCache fresh;
  EXPECT_NE(*local_file_sha256(rooted, "a.txt", fresh), *first);
  EXPECT_EQ(sync_error_text(local_file_sha256(rooted, "missing", fresh).error()), "io: No such file or directory");
}

// An inode number is an item's own only where the file system keeps it for the item's life: an
// overlay (as FUSE file systems and network folders) may number items afresh at each mount, so its
// items, the root included, are reported without number or birth time. Needs root for the mount.
TEST_F(Rooted, InodeNumbersAreReportedOnlyWhereTheyLast) {
  write("a.txt", "a");
  {
    RootedFs rooted(root());
    EXPECT_NE(rooted.stat("")->inode, 0u);
    EXPECT_NE(rooted.stat("a.txt")->inode, 0u);
  }
  const fs::path overlay = dir / "overlay";
  // An overlay needs its upper and work folders on one file system, and work must be empty, so
  // both are made new beside the root.
  for (const char* folder : {"overlay", "upper", "work"}) fs::create_directories(dir / folder);
  const std::string options = "lowerdir=" + root().string() + ",upperdir=" + (dir / "upper").string() +
                              ",workdir=" + (dir / "work").string();
  if (::mount("overlay", overlay.c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
  // Declared after the mount succeeded and before `rooted`, so on every way out the RootedFs goes
  // first, then the mount, and only then the fixture's temporary folder. MNT_DETACH lets the
  // unmount succeed even if something still holds the overlay open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{overlay};
  RootedFs rooted(overlay);
  for (const char* path : {"", "a.txt"}) {
    auto seen = rooted.stat(path);
    ASSERT_TRUE(seen.ok()) << path;
    EXPECT_EQ(seen->inode, 0u) << path;
    EXPECT_EQ(seen->birth, 0u) << path;
  }
  auto listed = rooted.list("");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  // Entries from list() carry their own stat, so the rule has to hold on that way too and not just
  // in stat().
  EXPECT_EQ(listed->front().stat.inode, 0u);
}

}  // namespace
}  // namespace varnisk::sync
