/*
 * Checks which names count as office files, how file URLs turn into paths, and how both feed the
 * collection of files from command-line arguments. The first two tests call pure functions; the
 * CollectTest ones need real files in a temporary folder, because collection skips missing files
 * and directories.
 */
#include "shell/office_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace varnisk::shell {
namespace {

namespace fs = std::filesystem;

TEST(OfficeFiles, Extensions) {
  // The last extension of the last path component decides, in either letter case. "..docx" has the
  // stem "." and so an extension, while ".docx" is a bare dot name without one.
  for (std::string_view yes : {"notes.md", "Budget.XLSX", "slides.pptm", "/a/b.c/x.Odt", "..docx"}) {
    EXPECT_TRUE(is_office_extension(yes)) << yes;
  }
  for (std::string_view no : {"archive.docx.zip", ".docx", "README", "image.png", "/a.docx/b"}) {
    EXPECT_FALSE(is_office_extension(no)) << no;
  }
}

TEST(OfficeFiles, FileUrls) {
  EXPECT_EQ(file_url_to_path("file:///home/u/a%20b.docx"), "/home/u/a b.docx");
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/x.md"), "/tmp/x.md");
  EXPECT_FALSE(file_url_to_path("file://server/share/x.md"));
  EXPECT_FALSE(file_url_to_path("file:///a%00b.md"));
  EXPECT_FALSE(file_url_to_path("https://h/x.md"));
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "folder.docx"); }
  std::string touch(const std::string& name) {
    std::ofstream(dir_ / name) << "x";
    return (dir_ / name).string();
  }
  varnisk::testing::TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
};

TEST_F(CollectTest, SkipsWhatIsNoOfficeFileAndTakesEachOnce) {
  const auto a = touch("a.docx");
  touch("b.png");
  const std::vector<std::string> args = {
      "--hidden", "-x.docx", "zevuzovivu://chat", "https://h.example/a.docx", "mailto:a@b.example",
      (dir_ / "folder.docx").string(), (dir_ / "missing.docx").string(), (dir_ / "b.png").string(),
      a, "file://" + a, "a.docx", "./a.docx"};
  // The last four arguments spell the same file as a path, a URL and two relative names, so they
  // collapse into one result.
  EXPECT_EQ(collect_office_files(args, dir_.string()), std::vector<std::string>{a});
}

TEST_F(CollectTest, AtMostTenInOrderRelativeToTheGivenFolder) {
  std::vector<std::string> args, expected;
  for (int i = 0; i < 12; ++i) {
    const auto name = "f" + std::to_string(i) + ".xlsx";
    expected.push_back(touch(name));
    args.push_back(name);
  }
  // Leaves f0 to f9. Sorting by name would put f10 right after f1, so this also proves that
  // argument order is kept.
  expected.resize(10);
  EXPECT_EQ(collect_office_files(args, dir_.string()), expected);
}

}  // namespace
}  // namespace varnisk::shell
