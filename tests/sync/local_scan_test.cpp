// The local view (scan) and the file system beneath a pair's root: nothing is reached
// through a link, nothing leaves the root, nothing the scan sees is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_folder.h"
#include "sync/content_hash.h"
#include "sync/local_scan.h"
#include "sync/rooted_fs.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

class Rooted : public ::testing::Test {
 protected:
  Rooted() {
    fs::create_directories(root());
    fs::create_directories(dir / "outside");
    testing::TempFolder::write(dir / "outside" / "secret.txt", "secret");
  }
  fs::path root() const { return dir.path() / "pair"; }
  void write(const std::string& path, const std::string& content) { testing::TempFolder::write(root() / path, content); }
  std::map<std::string, LocalEntry> scan(const IgnoreList& list = compile_ignore_list({}, {})) {
    RootedFs rooted(root());
    auto scanned = scan_local_tree(rooted, list);
    EXPECT_TRUE(scanned.ok()) << (scanned.ok() ? "" : scanned.error());
    if (!scanned) return {};
    collisions = scanned->collisions;
    return {scanned->tree.begin(), scanned->tree.end()};
  }
  std::vector<std::string> keys(const std::map<std::string, LocalEntry>& tree) {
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
  write("build", "a file named build stays");
  write(".varnisk-sync/trash/1/x", "x");
  write("sub/.varnisk-sync", "a file in a subfolder is scanned");
  write("keep.txt", "k");
  fs::create_directory_symlink(dir / "outside", root() / "link-out");
  fs::create_symlink("keep.txt", root() / "link-file");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  const auto tree = scan(compile_ignore_list({}, std::vector<std::string>{"build/"}));
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"build", "keep.txt", "sub", "sub/.varnisk-sync"}));
  EXPECT_EQ(tree.at("keep.txt").size, 1u);
  EXPECT_TRUE(tree.at("sub").dir);
  EXPECT_EQ(tree.at("sub").size, 0u);
}

TEST_F(Rooted, AStateFolderFileAtTheTopIsSkippedToo) {
  write(".varnisk-sync", "a file");
  write(".Varnisk-Sync/x", "default pattern");
  EXPECT_TRUE(scan().empty());
}

TEST_F(Rooted, KeysAreNfcAndTwoNamesForOneKeyAreReported) {
  write("Cafe\xCC\x81/x.txt", "decomposed folder");
  write("r\xC3\xA9sum\xC3\xA9.txt", "composed");
  write("re\xCC\x81sume\xCC\x81.txt", "decomposed");
  const auto tree = scan();
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"Caf\xC3\xA9", "Caf\xC3\xA9/x.txt", "r\xC3\xA9sum\xC3\xA9.txt"}));
  EXPECT_EQ(tree.at("Caf\xC3\xA9/x.txt").path, "Cafe\xCC\x81/x.txt");
  EXPECT_EQ(collisions, std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.txt"});
}

TEST_F(Rooted, NamesThatAreNotUtf8AreSkipped) {
  write("ok.txt", "o");
  write("bad\xFF.txt", "b");
  EXPECT_EQ(keys(scan()), std::vector<std::string>{"ok.txt"});
}

TEST_F(Rooted, TimesBefore1970ReadAsZero) {
  write("old.txt", "o");
  struct timespec times[2] = {{-11644473600, 0}, {-11644473600, 0}};  // 1601
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "old.txt").c_str(), times, 0), 0);
  EXPECT_EQ(scan().at("old.txt").mtime, 0u);
}

// A file system whose root lists `count` files.
class ManyFiles final : public LocalFs {
 public:
  explicit ManyFiles(std::size_t count) : count_(count) {}
  bool root_is_folder() override { return true; }
  FsResult<FsStat> stat(std::string_view) override { return FsStat{}; }
  FsResult<std::vector<FsEntry>> list(std::string_view) override {
    std::vector<FsEntry> out;
    for (std::size_t i = 0; i < count_; ++i) out.push_back({"f" + std::to_string(i), FsStat{}});
    return out;
  }
  FsResult<void> make_folders(std::string_view) override { return {}; }
  FsResult<void> rename(std::string_view, std::string_view, bool) override { return {}; }
  FsResult<core::UniqueFd> open_read(std::string_view) override { return fail(fs_error(ENOENT)); }
  FsResult<core::UniqueFd> open_write(std::string_view) override { return fail(fs_error(ENOENT)); }
  FsResult<void> sync_file(int) override { return {}; }
  FsResult<void> remove_tree(std::string_view) override { return {}; }

 private:
  std::size_t count_;
};

TEST(LocalScan, TwoHundredThousandEntriesAreTheLimit) {
  const IgnoreList list = compile_ignore_list({}, {});
  ManyFiles exactly(200000), one_more(200001);
  EXPECT_EQ(scan_local_tree(exactly, list)->tree.size(), 200000u);
  auto failed = scan_local_tree(one_more, list);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "too-many");
  EXPECT_EQ(sync_error_text(sync_error_from_io(failed.error())), "too-many");
}

TEST_F(Rooted, NothingIsReachedThroughALink) {
  fs::create_directory_symlink(dir / "outside", root() / "link");
  RootedFs rooted(root());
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
  EXPECT_EQ(rooted.stat("a/../../outside").error().code, EINVAL);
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
  EXPECT_TRUE(rooted.remove_tree("never-there").ok());
}

TEST_F(Rooted, RenamesWithoutReplaceKeepTheTarget) {
  write("a.txt", "a");
  write("b.txt", "b");
  RootedFs rooted(root());
  auto renamed = rooted.rename("a.txt", "b.txt", false);
  ASSERT_FALSE(renamed.ok());
  EXPECT_TRUE(renamed.error().exists());
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "b");
  ASSERT_TRUE(rooted.rename("a.txt", "b.txt", true).ok());
  EXPECT_EQ(testing::TempFolder::read(root() / "b.txt"), "a");
}

TEST_F(Rooted, AFifoInPlaceOfAFileDoesNotHoldTheReader) {
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  RootedFs rooted(root());
  EXPECT_FALSE(rooted.open_read("pipe").ok());
  EXPECT_FALSE(rooted.open_write("pipe").ok());
}

TEST_F(Rooted, TheRootItselfMayBeReachedThroughALinkTheUserMade) {
  write("a.txt", "a");
  fs::create_directory_symlink(root(), dir / "alias");
  RootedFs rooted(dir / "alias");
  EXPECT_TRUE(rooted.root_is_folder());
  EXPECT_TRUE(rooted.stat("a.txt").ok());
  RootedFs missing(dir / "missing");
  EXPECT_FALSE(missing.root_is_folder());
}

TEST_F(Rooted, HashesAreReadOncePerCache) {
  write("a.txt", "abc");
  RootedFs rooted(root());
  HashCache cache;
  auto first = local_file_sha256(rooted, "a.txt", cache);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write("a.txt", "changed");
  EXPECT_EQ(*local_file_sha256(rooted, "a.txt", cache), *first);
  HashCache fresh;
  EXPECT_NE(*local_file_sha256(rooted, "a.txt", fresh), *first);
  EXPECT_EQ(sync_error_text(local_file_sha256(rooted, "missing", fresh).error()), "io: No such file or directory");
}

}  // namespace
}  // namespace varnisk::sync
